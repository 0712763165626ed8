#include "core/engines/sqlite/sqlite_engine.hpp"

#include "core/model/transaction_errors.hpp"

namespace vennart {

Status SqliteEngine::execute_statement(const std::string& sql) {
    auto changed = run_sqlite_statement(sql);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return {};
}

Status SqliteEngine::begin() {
    if (in_transaction()) return std::unexpected(already_in_transaction());
    rolled_back_on_failure_.store(false, std::memory_order_release);
    return execute_statement("BEGIN");
}

Status SqliteEngine::commit() {
    if (!in_transaction()) {
        if (rolled_back_on_failure_.exchange(false, std::memory_order_acq_rel)) {
            return std::unexpected(transaction_rolled_back());
        }
        return std::unexpected(not_in_transaction());
    }
    // A failed COMMIT leaves SQLite's transaction open, and the flag with it, so it can be retried or
    // rolled back.
    return execute_statement("COMMIT");
}

Status SqliteEngine::rollback() {
    // Asked for a rollback that has already happened: done.
    if (!in_transaction() && rolled_back_on_failure_.exchange(false, std::memory_order_acq_rel)) return {};
    if (!in_transaction()) return std::unexpected(not_in_transaction());
    auto rolled_back = execute_statement("ROLLBACK");
    // A refusal is only worth reporting when the transaction is still open afterwards.
    if (!rolled_back && in_transaction()) return rolled_back;
    return {};
}

}  // namespace vennart
