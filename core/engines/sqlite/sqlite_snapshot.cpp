// Consistent reads for a whole-database backup: a connection of its own whose one read transaction
// stays open for as long as the reader lives, read row by row into pages on the caller's thread.
#include "core/engines/sqlite/sqlite_engine.hpp"

namespace vennart {

namespace {

// Walks one prepared statement forward, a page per call. It shares ownership of the connection
// with the reader, so the connection stays open for as long as a cursor still needs it.
class SqliteSnapshotCursor final : public ResultCursor {
  public:
    SqliteSnapshotCursor(std::shared_ptr<SqliteConnection> connection, SqliteStatement statement,
                         QueryOptions options)
        : connection_(std::move(connection)),
          statement_(std::move(statement)),
          options_(std::move(options)),
          columns_(sqlite_result_columns(statement_)) {}

    const std::vector<ColumnMeta>& columns() const override { return columns_; }

    // The page index is ignored because a statement only steps forward: each call carries on from
    // the row after the last one read, so pages must be asked for in order.
    Result<CursorPage> next_page(std::uint32_t, std::uint32_t row_limit, CancellationToken cancel) override {
        // A result cut by an error answers that error from then on: stepping the statement again would
        // start it over.
        if (failure_) return std::unexpected(*failure_);
        auto page = read_page(row_limit, cancel);
        if (!page) failure_ = page.error();
        return page;
    }

  private:
    Result<CursorPage> read_page(std::uint32_t row_limit, const CancellationToken& cancel) {
        return catch_internal([&]() -> Result<CursorPage> {
            // Cancelling from another thread interrupts a step that is already running. The
            // registration is a local, so it ends with this page and cannot interrupt a later one.
            auto interrupt =
                cancel.on_cancel([handle = connection_->interrupt_handle()] { handle->interrupt(); });
            // A row limit of 0 is raised to 1, so that each page can make progress.
            PageBuilder builder(options_, std::max<std::uint32_t>(row_limit, 1));
            const int count = statement_.column_count();
            // Once the end was seen, a further call skips the loop and returns an empty, exhausted
            // page. Stepping a finished statement again would rerun the query.
            while (!done_) {
                if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
                const int rc = sqlite3_step(statement_.get());
                if (rc == SQLITE_DONE) {
                    done_ = true;
                    break;
                }
                // An interrupted step also ends up here, which is why the token goes along with
                // the error.
                if (rc != SQLITE_ROW)
                    return std::unexpected(sqlite_query_error(connection_->failure(rc), cancel));
                for (int c = 0; c < count; ++c)
                    add_sqlite_value(builder, static_cast<std::size_t>(c), statement_.get());
                // A full page leaves the statement on its last row. If that was also the last row
                // of the result, only the next call's step finds the end, and it returns a page
                // without rows.
                if (auto page = builder.end_row()) return offsets_.stamp(std::move(*page));
            }
            CursorPage last = builder.take_page();
            last.exhausted = true;
            return offsets_.stamp(std::move(last));
        });
    }

    // Declared first: the statement is finalized before the connection can close.
    std::shared_ptr<SqliteConnection> connection_;
    SqliteStatement statement_;
    QueryOptions options_;
    // Must stay below statement_: members are initialized in declaration order, and the columns
    // are read from the statement.
    std::vector<ColumnMeta> columns_;
    RowOffsets offsets_;
    bool done_ = false;
    std::optional<AppError> failure_;
};

class SqliteSnapshotReader final : public SnapshotReader {
  public:
    explicit SqliteSnapshotReader(std::shared_ptr<SqliteConnection> connection)
        : connection_(std::move(connection)) {}
    // Ends the read transaction. The result is ignored, as a destructor has nobody to report it
    // to.
    ~SqliteSnapshotReader() override {
        sqlite3_exec(connection_->get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

    Result<std::unique_ptr<ResultCursor>> query(const std::string& sql, QueryOptions options,
                                                CancellationToken cancel) override {
        if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
        std::string_view tail;
        // SQLite compiles only the first statement of the text and hands back the rest as the
        // tail, which is checked below so that further statements are refused and not silently
        // skipped.
        auto statement = prepare_statement(*connection_, sql, tail);
        if (!statement) return std::unexpected(sqlite_query_error(statement.error(), cancel));
        if (auto single = refuse_statement_tail(*connection_, tail); !single)
            return std::unexpected(single.error());
        return std::make_unique<SqliteSnapshotCursor>(connection_, std::move(*statement), std::move(options));
    }

  private:
    std::shared_ptr<SqliteConnection> connection_;
};

}  // namespace

Result<std::unique_ptr<SnapshotReader>> SqliteEngine::open_snapshot_reader(CancellationToken cancel) {
    return catch_internal([&]() -> Result<std::unique_ptr<SnapshotReader>> {
        if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
        auto opened = open_sqlite_connection(path_);
        if (!opened) return std::unexpected(std::move(opened.error()));
        auto connection = std::make_shared<SqliteConnection>(std::move(*opened));
        // A deferred transaction takes its snapshot at the first read, so one read starts it here.
        const char* begin = "BEGIN; SELECT count(*) FROM sqlite_master;";
        // sqlite3_exec runs both statements in turn and stops at the first failure. On failure
        // this function holds the only reference, so the connection goes away on return.
        if (const int rc = sqlite3_exec(connection->get(), begin, nullptr, nullptr, nullptr); rc != SQLITE_OK)
            return std::unexpected(sqlite_error_to_engine_error(connection->failure(rc)));
        return std::make_unique<SqliteSnapshotReader>(std::move(connection));
    });
}

}  // namespace vennart
