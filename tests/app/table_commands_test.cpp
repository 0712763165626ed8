// Browsing, counting and fetching cells of a SQLite table, and CSV of fetched pages, through the host.
#include <sqlite3.h>

#include <boost/json/serialize.hpp>

#include "app_test_support.hpp"

namespace vennart::test {
namespace {

namespace json = boost::json;

// The file the connection opens, seeded before the program starts.
void seed(const fs::path& path) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // Closes the database on every way out, including an assertion that returns early. On the
    // normal path the file is therefore closed before the fixture starts the program.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    // Builds one INSERT that counts i from 1 to n and evaluates the given expressions for each i.
    // For example, 25 and "i, 'n' || i" yield the rows (1, 'n1') to (25, 'n25').
    const auto rows = [](const std::string& table, int n, const std::string& values) {
        return "INSERT INTO " + table +
               " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(n) + ") SELECT " + values + " FROM n;";
    };
    // The sizes sit at the limits the tests probe. `big` has one row more than a page of 5000,
    // `full_cap` has exactly the 100000 rows that are still counted, and `over_cap` has 100001
    // with 500000 as its largest rowid. The second document is 3000 characters long, enough to be
    // cut in a query result. One transaction around everything avoids a commit per statement.
    const std::string sql =
        "BEGIN;"
        "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT);" +
        rows("items", 25, "i, 'n' || i") + "CREATE TABLE big (id INTEGER PRIMARY KEY);" +
        rows("big", 5001, "i") + "CREATE TABLE full_cap (id INTEGER PRIMARY KEY);" +
        rows("full_cap", 100000, "i") +
        // The largest rowid, far above the row count, is what the estimate reports.
        "CREATE TABLE over_cap (id INTEGER PRIMARY KEY, v INTEGER);" + rows("over_cap", 100000, "i, 0") +
        "INSERT INTO over_cap VALUES (500000, 0);"
        "CREATE TABLE over_cap_no_rowid (id INTEGER PRIMARY KEY) WITHOUT ROWID;" +
        rows("over_cap_no_rowid", 100001, "i") +
        "CREATE VIEW over_cap_view AS SELECT * FROM over_cap;"
        "CREATE TABLE docs (id INTEGER PRIMARY KEY, body TEXT);"
        "INSERT INTO docs VALUES (1, 'short'), (2, printf('%.3000c', 'x'));"
        "COMMIT;";
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
}

// Builds one key entry as the commands expect it. The value is passed as text even for numbers, so
// key 5 is {"type":"Number","value":"5"}, and a Null cell has no `value` member at all.
json::object pk(const std::string& column, const std::string& type, const std::string& value) {
    json::object cell{{"type", type}};
    if (type != "Null") cell["value"] = value;
    return {{"column", column}, {"value", cell}};
}

// Gives each test a seeded database, a running program and an open connection to that database.
// Requests are built with `request` and sent with `browse` or the inherited call helpers.
class TableCommands : public LaunchedProgram {
  protected:
    void SetUp() override {
        const fs::path db = box_.work / "tables.db";
        // Seeding comes before the base class starts the program. An assertion inside `seed`
        // returns only from `seed`, so this wrapper is needed to stop the set-up as well.
        ASSERT_NO_FATAL_FAILURE(seed(db));
        LaunchedProgram::SetUp();
        if (!launched()) return;
        auto opened = open_sqlite(db);
        ASSERT_FALSE(opened.empty());
        connection_ = std::string(opened.at("connection_id").as_string());
    }

    // Adds the connection and table to the given fields and overwrites them if already present.
    // The fields are taken by value, so the caller's object is not changed.
    json::object request(const std::string& table, json::object fields = {}) {
        fields["connection_id"] = connection_;
        fields["table"] = table;
        return fields;
    }

    // An answer that is not an object becomes an empty one, which lets a test check `contains` and
    // print what it got. Reading a member with `at` from that empty object throws.
    json::object browse(const json::object& req, const std::string& command = "table_browse") {
        auto answer = resolved(command, {{"request", req}});
        return answer.is_object() ? answer.as_object() : json::object{};
    }

    // Collects the first column of the page as text. That column must not be null, because a Null
    // cell has no `value` to read.
    static std::vector<std::string> first_cells(const json::object& answer) {
        std::vector<std::string> out;
        for (const auto& row : answer.at("first_page").at("rows").as_array())
            out.emplace_back(row.as_array().at(0).at("value").as_string());
        return out;
    }

    // Both ends are included: 21 and 25 give five entries.
    static std::vector<std::string> ids(int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
        return out;
    }

    std::string connection_;
};

// Pages of 10 over 25 rows give 10, 10 and 5 rows, so `has_more` runs true, true, false. Each
// page's `next_after` is the key of its last row and is passed back as `after`, so the second
// request continues after 10 and the third after 20. The first page goes through `table_open`,
// which must answer in the same form as `table_browse`.
TEST_F(TableCommands, PagesByKeyAndByOffset) {
    json::object req = request("items", {{"max_rows_page", 10}});
    std::vector<std::string> seen;
    std::vector<bool> more;
    for (int page = 0; page < 3; ++page) {
        const json::object answer = browse(req, page == 0 ? "table_open" : "table_browse");
        // Stops the test before the last cell is read, since a failed request would give an empty
        // object and no cells.
        ASSERT_TRUE(answer.contains("next_after")) << json::serialize(answer);
        const auto cells = first_cells(answer);
        seen.insert(seen.end(), cells.begin(), cells.end());
        more.push_back(answer.at("has_more").as_bool());
        EXPECT_EQ(answer.at("first_page").at("exhausted").as_bool(), !more.back());
        const json::array expected_after{pk("id", "Number", cells.back())};
        EXPECT_EQ(answer.at("next_after"), expected_after);
        req["after"] = answer.at("next_after");
    }
    EXPECT_EQ(seen, ids(1, 25));
    EXPECT_EQ(more, (std::vector<bool>{true, true, false}));

    // The same last page can be reached by position: skipping 20 rows leaves 21 to 25. No total is
    // reported, because the request did not ask for one.
    const json::object last = browse(request("items", {{"max_rows_page", 10}, {"offset", 20}}));
    EXPECT_EQ(first_cells(last), ids(21, 25));
    EXPECT_FALSE(last.at("has_more").as_bool());
    EXPECT_TRUE(last.at("first_page").at("exhausted").as_bool());
    EXPECT_FALSE(last.contains("total_rows"));
}

TEST_F(TableCommands, RefusesKeysetAndSortMistakesInOrder) {
    const json::array key_5{pk("id", "Number", "5")};
    struct Case {
        json::object fields;
        std::string message;
    };
    // Each case also breaks every rule checked after the one it names.
    const std::vector<Case> cases = {
        {{{"sort_column", "name"}, {"offset", 10}, {"after", json::array{}}},
         "keyset paging needs an unsorted browse of a table with a plain primary key"},
        {{{"offset", 10}, {"after", json::array{}}}, "keyset paging continues after a key; offset must be 0"},
        {{{"after", json::array{}}}, "`after` needs one non-null value for key column `id`"},
        {{{"after", json::array{pk("id", "Null", ""), pk("name", "Text", "x")}}},
         "`after` needs one non-null value for key column `id`"},
        {{{"after", json::array{pk("id", "Number", "5"), pk("id", "Number", "6")}}},
         "`after` needs one non-null value for key column `id`"},
        {{{"after", json::array{pk("id", "Number", "5"), pk("name", "Text", "x")}}},
         "`after` holds values for columns that are not the primary key"},
        {{{"sort_column", " NAME "}, {"after", key_5}}, "unknown sort column: NAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // These errors are objects with a message and a code, and the hint is present but null.
        const json::value error = rejected("table_browse", {{"request", request("items", c.fields)}});
        ASSERT_TRUE(error.is_object()) << json::serialize(error);
        EXPECT_EQ(error.at("message").as_string(), c.message);
        EXPECT_EQ(error.at("code").as_string(), "Syntax");
        EXPECT_TRUE(error.at("hint").is_null());
    }
}

// The filter keeps ids above 20, so both the total and the page must cover the five rows 21 to 25.
// Two queries run one after the other under the caller's id, so the count has to release it before
// the page query registers. The id is accepted in upper case and reported in lower case.
TEST_F(TableCommands, TotalAndPageShareTheCallersQueryId) {
    const std::string upper = "0F8E2A1C-4B3D-4E5F-8A9B-0C1D2E3F4A5B";
    const std::string lower = "0f8e2a1c-4b3d-4e5f-8a9b-0c1d2e3f4a5b";
    const json::object filter{
        {"rules",
         json::array{{{"column", "id"}, {"op", "gt"}, {"value", {{"type", "Number"}, {"value", "20"}}}}}}};
    const json::object answer =
        browse(request("items", {{"client_query_id", upper}, {"include_total", true}, {"filter", filter}}));
    EXPECT_EQ(answer.at("total_rows").as_int64(), 5);
    EXPECT_EQ(answer.at("query_id").as_string(), lower);
    EXPECT_EQ(first_cells(answer), ids(21, 25));

    // The page query stays registered under the id until it is disposed.
    const json::value used =
        rejected("table_browse", {{"request", request("items", {{"client_query_id", lower}})}});
    EXPECT_EQ(used.at("message").as_string(), "Query id already used");
    EXPECT_TRUE(resolved("query_dispose", {{"queryId", lower}}).is_null());
    EXPECT_EQ(browse(request("items", {{"client_query_id", lower}})).at("query_id").as_string(), lower);

    // An unusable id only costs the total; the page query then fails with it.
    const json::value invalid =
        rejected("table_browse",
                 {{"request", request("items", {{"client_query_id", "abc"}, {"include_total", true}})}});
    EXPECT_EQ(invalid.at("message").as_string(), "Invalid query id");
}

// The cancel is sent before any query has the id. It has to be remembered, so that the command
// which then uses the id ends as cancelled, whichever of its internal queries meets it first.
TEST_F(TableCommands, ACancelEndsTheBrowseAndTheCountWhicheverQueryItReaches) {
    const std::vector<std::pair<std::string, json::object>> cases = {
        {"table_browse", request("items", {{"include_total", true}})},
        {"table_browse", request("items")},
        {"table_count", request("over_cap")},
        {"cell_fetch", request("items", {{"column", "name"}, {"pk", json::array{pk("id", "Number", "1")}}})},
    };
    int n = 0;
    for (auto [command, req] : cases) {
        SCOPED_TRACE(command + " " + json::serialize(req));
        // The counter supplies the last digit, so each row has an id that no earlier cancel has
        // touched. The id keeps its valid length for at most ten rows.
        const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(n++);
        EXPECT_TRUE(resolved("query_cancel", {{"queryId", id}}).is_null());
        req["client_query_id"] = id;
        const json::value error = rejected(command, {{"request", req}});
        ASSERT_TRUE(error.is_object()) << json::serialize(error);
        EXPECT_EQ(error.at("message").as_string(), "query cancelled");
        EXPECT_EQ(error.at("code").as_string(), "Cancelled");
    }
}

TEST_F(TableCommands, LargestPageInsideATransactionStillSeesTheNextRow) {
    EXPECT_TRUE(
        resolved("connection_tx_begin", {{"connectionId", connection_}}).at("in_transaction").as_bool());
    // The table has 5001 rows. A full page of 5000 must still report that one more exists, so the
    // row limit must not hide the extra row that tells.
    json::object answer = browse(request("big", {{"max_rows_page", 5000}}));
    EXPECT_EQ(answer.at("first_page").at("rows").as_array().size(), 5000u);
    EXPECT_TRUE(answer.at("has_more").as_bool());
    EXPECT_FALSE(answer.at("first_page").at("exhausted").as_bool());

    // Continues after key 5000 and has to return the single remaining row. The old answer is read
    // while the request is built, before the new one replaces it.
    answer = browse(request("big", {{"max_rows_page", 5000}, {"after", answer.at("next_after")}}));
    EXPECT_EQ(first_cells(answer), ids(5001, 5001));
    EXPECT_FALSE(answer.at("has_more").as_bool());
    EXPECT_FALSE(
        resolved("connection_tx_rollback", {{"connectionId", connection_}}).at("in_transaction").as_bool());
}

TEST_F(TableCommands, CountsExactlyUpToTheCapAndEstimatesAbove) {
    // Every row of `over_cap` has v at 0, so this filter excludes none. Any difference from the
    // unfiltered count comes from a filter being present, not from fewer matches.
    const json::object positive{
        {"rules",
         json::array{{{"column", "v"}, {"op", "gte"}, {"value", {{"type", "Number"}, {"value", "0"}}}}}}};
    struct Case {
        json::object req;
        std::string answer;
    };
    // Up to 100000 rows the count is exact, and reaching precisely that number still is. Above it
    // a plain table reports its largest rowid, here 500000 for 100001 rows. Where that number
    // would not apply or cannot be read, as with a filter, a view or a table without rowid, the
    // answer is the cap marked as a lower bound.
    const std::vector<Case> cases = {
        {request("items"), R"({"n":25,"kind":"exact"})"},
        {request("full_cap"), R"({"n":100000,"kind":"exact"})"},
        {request("over_cap"), R"({"n":500000,"kind":"estimate"})"},
        {request("over_cap", {{"filter", positive}}), R"({"n":100000,"kind":"at_least"})"},
        {request("over_cap_view"), R"({"n":100000,"kind":"at_least"})"},
        // Its estimate statement fails: no rowid to read.
        {request("over_cap_no_rowid"), R"({"n":100000,"kind":"at_least"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(json::serialize(c.req));
        // The body is compared as raw text, so the order of members and the spacing are fixed too.
        EXPECT_EQ(call("table_count", {{"request", c.req}}).body(), c.answer);
    }
    // Both internal queries were disposed, so the caller's id is free again at once.
    const std::string id = "6a1f0c52-9d1e-4c3b-a0a4-3f1e2d4c5b6a";
    // The second round would be refused as an id already used if either internal query had stayed
    // registered.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(call("table_count", {{"request", request("over_cap", {{"client_query_id", id}})}}).body(),
                  R"({"n":500000,"kind":"estimate"})");
}

TEST_F(TableCommands, FetchesWholeCellsByKeyAndFromKeptValues) {
    const std::string id = "b7c1d2e3-f4a5-4b6c-9d8e-7f6a5b4c3d2e";
    const std::string whole(3000, 'x');
    // The same query id works twice, so fetching a cell has to release it without a separate
    // dispose.
    for (int round = 0; round < 2; ++round) {
        auto fetched = resolved(
            "cell_fetch", {{"request", request("docs", {{"client_query_id", id},
                                                        {"column", "body"},
                                                        {"pk", json::array{pk("id", "Number", "2")}}})}});
        EXPECT_EQ(fetched, (json::value{{"value", {{"type", "Text"}, {"value", whole}}}}));
    }
    // No row has key 9. A missing row is an error with a hint to reload, not a null value.
    const json::value gone = rejected(
        "cell_fetch",
        {{"request", request("docs", {{"column", "body"}, {"pk", json::array{pk("id", "Number", "9")}}})}});
    EXPECT_EQ(gone.at("message").as_string(), "row not found");
    EXPECT_EQ(gone.at("code").as_string(), "Engine");
    EXPECT_EQ(gone.at("hint").as_string(), "It was changed or deleted; reload the table.");
    // Column names must match in letter case. The key is empty as well, yet the column is
    // reported, so the column is checked first.
    EXPECT_EQ(
        rejected("cell_fetch", {{"request", request("docs", {{"column", "BODY"}, {"pk", json::array{}}})}})
            .at("message")
            .as_string(),
        "unknown column: BODY");

    // A query result shows the long value cut and keeps it whole.
    auto executed = resolved(
        "query_execute",
        {{"request", {{"connection_id", connection_}, {"sql", "SELECT id, body FROM docs ORDER BY id"}}}});
    ASSERT_TRUE(executed.is_object());
    const std::string query_id(executed.at("query_id").as_string());
    // Row and column count from 0, so this is the body of the second document.
    const auto cut = executed.at("first_page").at("rows").at(1).at(1).at("value").as_string();
    EXPECT_LT(cut.size(), whole.size());
    const json::object kept{{"query_id", query_id}, {"row", 1}, {"col", 1}};
    // Reading the kept value twice must give the same text: a fetch does not use it up.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(call("cell_fetch_by_query", {{"request", kept}}).body(),
                  R"({"value":{"type":"Text","value":")" + whole + R"("}})");

    const std::string missing_message = "That value is not available any more.";
    const std::vector<json::object> missing = {
        {{"query_id", query_id}, {"row", 0}, {"col", 1}},  // never cut
        {{"query_id", "no-such-query"}, {"row", 1}, {"col", 1}},
    };
    // A value that was never shortened and an unknown query give the same message, so the caller
    // cannot tell the two apart.
    for (const auto& req : missing) {
        const json::value error = rejected("cell_fetch_by_query", {{"request", req}});
        EXPECT_EQ(error.at("message").as_string(), missing_message);
        EXPECT_EQ(error.at("hint").as_string(), "Re-run the query to see it in full.");
    }
    // Kept values live as long as their query. After the dispose, the request that worked twice
    // above is refused.
    EXPECT_TRUE(resolved("query_dispose", {{"queryId", query_id}}).is_null());
    EXPECT_EQ(rejected("cell_fetch_by_query", {{"request", kept}}).at("message").as_string(),
              missing_message);
}

TEST_F(TableCommands, WritesFetchedPagesAsCsv) {
    // Builds a page with every field the command requires, although the rows are what varies here.
    // The check at the end removes one field to show that it is needed.
    const auto page = [](json::array rows) {
        return json::object{{"query_id", "q"},   {"page_index", 0},  {"columns", json::array{}},
                            {"rows", rows},      {"row_offset", 0},  {"truncated", false},
                            {"exhausted", true}, {"duration_ms", 1}, {"notices", json::array{}}};
    };
    const auto cell = [](const std::string& type, const std::string& value) {
        return json::object{{"type", type}, {"value", value}};
    };
    const json::array columns{{{"name", "a"}, {"type_name", "TEXT"}, {"type_kind", "Text"}},
                              {{"name", "b"}, {"type_name", "INTEGER"}, {"type_kind", "Number"}}};
    // A Text cell that begins with "=" or "-" gets a leading apostrophe, while the Number -5 stays
    // bare. Null becomes an empty field, and a text with quotes or commas is quoted with its inner
    // quotes doubled. The two pages are joined under one header line.
    const json::array pages{
        page({json::array{cell("Text", "=SUM(A1)"), cell("Number", "-5")}}),
        page({json::array{cell("Text", "-5"), json::object{{"type", "Null"}}},
              json::array{cell("Text", "say \"hi\", ok"), cell("Number", "7")}}),
    };
    EXPECT_EQ(resolved("export_result_csv", {{"columns", columns}, {"pages", pages}}),
              json::value("a,b\n'=SUM(A1),-5\n'-5,\n\"say \"\"hi\"\", ok\",7\n"));
    // With no pages the header line is still written.
    EXPECT_EQ(resolved("export_result_csv", {{"columns", columns}, {"pages", json::array{}}}),
              json::value("a,b\n"));

    json::object no_notices = page({});
    no_notices.erase("notices");
    // A malformed argument is rejected with a plain string, unlike the command errors above, which
    // are objects with a message, code and hint.
    EXPECT_EQ(rejected("export_result_csv", {{"columns", columns}, {"pages", json::array{no_notices}}}),
              json::value("invalid args `pages` for command `export_result_csv`: missing field `notices`"));
}

}  // namespace
}  // namespace vennart::test
