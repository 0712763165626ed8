// Consistent reads for a whole-database backup: a connection of its own whose one read-only transaction,
// started WITH CONSISTENT SNAPSHOT, stays open for as long as the reader lives. Rows are fetched unbuffered
// into pages on the caller's thread, so a table of any size holds one page at a time.
#include "core/engines/mysql/mysql_engine.hpp"
#include "core/engines/mysql/mysql_kill.hpp"
#include "core/engines/page_builder.hpp"
#include "core/model/engine_errors.hpp"

namespace vennart {

namespace {

class MysqlSnapshotCursor final : public ResultCursor {
  public:
    MysqlSnapshotCursor(std::shared_ptr<MysqlClient> client, MysqlStmtPtr stmt, MysqlResultPtr metadata,
                        std::unique_ptr<MysqlKillSwitch> kill, CancellationToken cancel, QueryOptions options)
        : client_(std::move(client)),
          stmt_(std::move(stmt)),
          metadata_(std::move(metadata)),
          reader_(stmt_.get(), metadata_.get()),
          kill_(std::move(kill)),
          cancel_(std::move(cancel)),
          options_(std::move(options)) {}
    ~MysqlSnapshotCursor() override {
        // A result not read to its end is read off (quickly once a cancellation has stopped it in the
        // server), so that the connection can take the next statement.
        if (!done_) mysql_stmt_drain(stmt_.get());
        kill_->stop();
    }

    const std::vector<ColumnMeta>& columns() const override { return reader_.columns(); }
    std::vector<std::optional<ColumnOrigin>> column_origins() const override { return reader_.origins(); }

    Result<CursorPage> next_page(std::uint32_t, std::uint32_t row_limit, CancellationToken) override {
        if (failure_) return std::unexpected(*failure_);
        if (done_) return offsets_.stamp(CursorPage{.exhausted = true});
        if (!bound_) {
            if (auto bound = reader_.bind(); !bound) return stop(std::move(bound.error()));
            bound_ = true;
        }
        PageBuilder builder(options_, std::max<std::uint32_t>(row_limit, 1));
        for (;;) {
            auto row = reader_.fetch();
            if (!row) return stop(cancel_.is_cancelled() ? query_cancelled() : std::move(row.error()));
            if (!*row) break;
            if (auto added = reader_.add_cells(builder); !added) return stop(std::move(added.error()));
            if (auto page = builder.end_row()) return offsets_.stamp(std::move(*page));
        }
        done_ = true;
        kill_->stop();
        CursorPage last = builder.take_page();
        last.exhausted = true;
        return offsets_.stamp(std::move(last));
    }

  private:
    // A result cut by an error answers that error from then on, never an end that looks complete.
    Result<CursorPage> stop(AppError error) {
        done_ = true;
        failure_ = error;
        return std::unexpected(std::move(error));
    }

    // Declared first: the statement is closed before its connection.
    std::shared_ptr<MysqlClient> client_;
    MysqlStmtPtr stmt_;
    MysqlResultPtr metadata_;
    MysqlRowReader reader_;
    // Sends KILL QUERY when `cancel_` fires while the rows are read.
    std::unique_ptr<MysqlKillSwitch> kill_;
    CancellationToken cancel_;
    QueryOptions options_;
    RowOffsets offsets_;
    bool bound_ = false;
    bool done_ = false;
    std::optional<AppError> failure_;
};

class MysqlSnapshotReader final : public SnapshotReader {
  public:
    MysqlSnapshotReader(std::shared_ptr<MysqlClient> client, std::shared_ptr<const MysqlOptions> opts,
                        bool allow_cleartext_fallback)
        : client_(std::move(client)),
          opts_(std::move(opts)),
          allow_cleartext_fallback_(allow_cleartext_fallback) {}

    Result<std::unique_ptr<ResultCursor>> query(const std::string& sql, QueryOptions options,
                                                CancellationToken cancel) override {
        try {
            if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
            auto kill = std::make_unique<MysqlKillSwitch>(opts_, allow_cleartext_fallback_,
                                                          client_->thread_id(), cancel);
            MysqlStmtPtr stmt(mysql_stmt_init(client_->get()));
            if (!stmt) return failed(mysql_failure(client_->get()), cancel);
            // Without mysql_stmt_store_result the rows stay on the server's side until fetched.
            if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0 ||
                mysql_stmt_execute(stmt.get()) != 0)
                return failed(mysql_stmt_failure(stmt.get()), cancel);
            MysqlResultPtr metadata(mysql_stmt_result_metadata(stmt.get()));
            if (!metadata) {
                mysql_stmt_drain(stmt.get());
                return fail(ErrorCode::Internal, "a consistent read must be a statement that answers rows");
            }
            return std::make_unique<MysqlSnapshotCursor>(client_, std::move(stmt), std::move(metadata),
                                                         std::move(kill), std::move(cancel),
                                                         std::move(options));
        } catch (const std::exception& e) {
            return fail(ErrorCode::Internal, e.what());
        }
    }

  private:
    static Result<std::unique_ptr<ResultCursor>> failed(const MysqlFailure& failure,
                                                        const CancellationToken& cancel) {
        return std::unexpected(mysql_error_to_engine_error(failure, cancel.is_cancelled()));
    }

    std::shared_ptr<MysqlClient> client_;
    const std::shared_ptr<const MysqlOptions> opts_;
    const bool allow_cleartext_fallback_;
};

}  // namespace

Result<std::unique_ptr<SnapshotReader>> MysqlEngine::open_snapshot_reader(CancellationToken cancel) {
    try {
        if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
        // A fresh connection has no statement time limit: a backup reads for as long as its tables need.
        // A snapshot holds one of the connection's sessions as long as it reads.
        auto slot = slots_->acquire(cancel);
        if (!slot) return std::unexpected(std::move(slot.error()));
        auto opened = mysql_connect(*opts_, allow_cleartext_fallback_);
        if (!opened) return std::unexpected(std::move(opened.error()));
        struct Held {
            // Freed last, once the connection has closed.
            SessionSlots::Slot slot;
            std::unique_ptr<MysqlClient> client;
        };
        auto held = std::make_shared<Held>(Held{std::move(*slot), std::move(opened->client)});
        std::shared_ptr<MysqlClient> client(held, held->client.get());
        for (const char* sql : {"SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ",
                                "START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY"}) {
            if (auto done = client->run_plain(sql); !done) return std::unexpected(std::move(done.error()));
        }
        return std::make_unique<MysqlSnapshotReader>(std::move(client), opts_, allow_cleartext_fallback_);
    } catch (const std::exception& e) {
        return fail(ErrorCode::Internal, e.what());
    }
}

}  // namespace vennart
