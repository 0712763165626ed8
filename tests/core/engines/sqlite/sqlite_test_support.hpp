// Real SQLite files in a private temporary folder, and short ways to run statements and read results.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/engines/sqlite/sqlite_engine.hpp"

namespace vennart {

// Readable failure output for error comparisons.
inline void PrintTo(const AppError& e, std::ostream* os) {
    *os << error_code_name(e.code) << " \"" << e.message << "\"";
}

}  // namespace vennart

namespace vennart::sqlite_test {

class TempFolder {
  public:
    // A failed mkdtemp leaves path_ empty instead of throwing, so users of the folder have to test
    // path() first, as the fixture's SetUp does.
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string and names the real folder only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "vennart-sqlite-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor, and
        // the empty check skips a folder that was never made.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A fresh database file with an open engine on it.
class SqliteFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        db_path = (folder.path() / "test.db").string();
        auto connected = SqliteEngine::connect(db_path);
        ASSERT_TRUE(connected.has_value()) << connected.error().message;
        engine = *connected;
    }

    // A failing statement is recorded as a fatal failure, but ASSERT returns only from this
    // helper, so the calling test goes on with its next line.
    void exec(const std::string& sql) {
        auto done = engine->execute_statement(sql);
        ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
    }

    static ExecuteRequest request(std::string sql, std::vector<CellValue> binds = {}) {
        ExecuteRequest r;
        r.sql = std::move(sql);
        r.binds = std::move(binds);
        // The limits are wide enough that small test queries are not cut; a test about truncation
        // lowers max_rows_total on the returned request.
        r.max_rows_page = 1000;
        r.max_rows_total = 100000;
        return r;
    }

    // Every page of a query, up to and including the exhausted one.
    Result<std::vector<CursorPage>> all_pages(const ExecuteRequest& r, QueryOptions options = {}) {
        CancellationToken token;
        auto cursor = engine->execute(r, std::move(options), token);
        if (!cursor) return std::unexpected(cursor.error());
        std::vector<CursorPage> pages;
        // Page numbers count up from 0, and the bound of 10000 ends the loop even if a cursor
        // never reports itself exhausted. An error on a later page drops the pages gathered before
        // it.
        for (std::uint32_t i = 0; i < 10000; ++i) {
            auto page = (*cursor)->next_page(i, 1000, token);
            if (!page) return std::unexpected(page.error());
            pages.push_back(std::move(*page));
            if (pages.back().exhausted) break;
        }
        return pages;
    }

    // All rows of a query as texts ("NULL" for Null cells).
    std::vector<std::vector<std::string>> rows_of(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        auto pages = all_pages(request(sql));
        EXPECT_TRUE(pages.has_value()) << sql << ": " << (pages ? "" : pages.error().message);
        // A failed query is already recorded above; returning no rows avoids reading a result that
        // holds an error.
        if (!pages) return out;
        for (const auto& page : *pages) {
            for (const auto& row : page.rows) {
                std::vector<std::string> cells;
                for (const auto& cell : row) cells.push_back(cell.is_null() ? "NULL" : std::string(cell.text));
                out.push_back(std::move(cells));
            }
        }
        return out;
    }

    // First cell of the first row; the "<no row>" text keeps the index in range and also stands in
    // when the query failed.
    std::string single(const std::string& sql) {
        auto rows = rows_of(sql);
        return rows.empty() || rows[0].empty() ? std::string("<no row>") : rows[0][0];
    }

    // Members are destroyed in reverse order, so the fixture lets go of its engine before the
    // folder holding the database file is removed.
    TempFolder folder;
    std::string db_path;
    std::shared_ptr<SqliteEngine> engine;
};

}  // namespace vennart::sqlite_test
