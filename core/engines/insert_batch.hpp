// The transaction rule of every engine's prepared INSERT for one batch of rows, sent as statements of many
// rows each where the engine allows it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/engines/contract.hpp"

namespace vennart {

// The rows [from, to) of a batch that one INSERT statement writes.
struct InsertStatement {
    std::size_t from = 0;
    std::size_t to = 0;
};

// Why a run of statements stopped.
struct StatementRefused {
    // The refused statement's index among the run's, or `kTransaction` when its BEGIN or COMMIT failed.
    std::size_t statement = kTransaction;
    AppError error;
    // Inside the user's transaction: whether the transaction is still open with the rows of the statements
    // before the refused one (the refused statement alone undone).
    bool kept = false;

    static constexpr std::size_t kTransaction = std::numeric_limits<std::size_t>::max();
};

// How many rows the first statement of the next run may take: one after a refusal, growing again by
// doubling, so that a file whose rows are refused one after another costs about a statement per row rather
// than a full statement per refused row.
struct InsertPace {
    std::size_t first = std::numeric_limits<std::size_t>::max();
};

// Writes `rows` in order through `batch`, on a connection the caller holds under its lock, and stops at the
// first refused row. Outside an open transaction each run of statements is a transaction of its own,
// committed before this answers: a commit per row would wait for the server's log per row, and one per batch
// keeps the rows before a refusal all the same. Inside the user's transaction the rows go into it.
//
// A statement of many rows that is refused is undone and its rows are written again one by one, so that the
// refused row is the one named and the rows before it are kept, exactly as if every row were written alone. A
// refusal that does not come again (a deadlock) refused no row.
//
// `batch` answers:
// - in_transaction(): whether a transaction is open on the connection;
// - statement_rows(rows): how many rows from the front of `rows` one statement may take (at least one);
// - run(rows, statements, own): sends the statements, with `own` inside BEGIN ... COMMIT, and answers the
//   refusal, none when all went in. After a refusal the transaction is rolled back, or, when the refused
//   statement alone was undone, left open and said to be kept;
// - commit(), abandon(): end a kept transaction; abandon() also ends what a failed commit left open.
template <class Batch>
class InsertBatchWriter {
  public:
    InsertBatchWriter(Batch& batch, InsertPace& pace) : batch_(batch), pace_(pace) {}

    RowsWritten write(std::span<const Row> rows) {
        if (batch_.in_transaction()) return into_open_transaction(rows);
        return in_own_transactions(rows, rows.size());
    }

  private:
    // Statements of many rows over rows [0, singles_from), then one statement per row.
    std::vector<InsertStatement> plan(std::span<const Row> rows, std::size_t singles_from) const {
        std::vector<InsertStatement> out;
        std::size_t limit = pace_.first;
        std::size_t at = 0;
        while (at < singles_from) {
            const std::size_t fits = batch_.statement_rows(rows.subspan(at, singles_from - at));
            const std::size_t take = std::clamp<std::size_t>(std::min(fits, limit), 1, singles_from - at);
            out.push_back({at, at + take});
            at += take;
            if (limit <= std::numeric_limits<std::size_t>::max() / 2) limit *= 2;
        }
        for (; at < rows.size(); ++at) out.push_back({at, at + 1});
        return out;
    }

    std::optional<StatementRefused> run(std::span<const Row> rows,
                                        const std::vector<InsertStatement>& statements, bool own) {
        auto refused = batch_.run(rows, std::span<const InsertStatement>(statements), own);
        pace_.first = refused ? 1 : std::numeric_limits<std::size_t>::max();
        return refused;
    }

    RowsWritten in_own_transactions(std::span<const Row> rows, std::size_t singles_from) {
        if (rows.empty()) return {};
        const auto statements = plan(rows, singles_from);
        auto refused = run(rows, statements, true);
        if (!refused) return {.written = rows.size()};
        if (refused->statement >= statements.size()) return {.error = std::move(refused->error)};
        const auto [from, to] = statements[refused->statement];
        if (refused->kept) return kept_in_own_transaction(rows, from, to, std::move(refused->error));
        if (to - from == 1) return written_again_before(rows, from, std::move(refused->error));
        RowsWritten head = in_own_transactions(rows.first(to), from);
        if (head.error) return head;
        RowsWritten tail = in_own_transactions(rows.subspan(to), rows.size() - to);
        return {.written = to + tail.written, .error = std::move(tail.error)};
    }

    // The run's transaction ended with the refusal of row `at`: the rows before it are written again.
    RowsWritten written_again_before(std::span<const Row> rows, std::size_t at, AppError refusal) {
        RowsWritten before = in_own_transactions(rows.first(at), at);
        if (!before.error) before.error = std::move(refusal);
        return before;
    }

    // The run's transaction is still open with the rows before the refused statement [from, to), which alone
    // was undone (a table that cannot undo keeps what it wrote): the refused row is found in place and the
    // rows before it are committed.
    RowsWritten kept_in_own_transaction(std::span<const Row> rows, std::size_t from, std::size_t to,
                                        AppError refusal) {
        std::size_t written = from;
        std::optional<AppError> error = std::move(refusal);
        if (to - from > 1) {
            const auto again_rows = rows.subspan(from, to - from);
            const auto singles = plan(again_rows, 0);
            auto again = run(again_rows, singles, false);
            if (!again) {
                written = to;
                error.reset();
            } else {
                written = from + (again->statement < singles.size() ? singles[again->statement].from : 0);
                error = std::move(again->error);
                if (!again->kept) return written_again_before(rows, written, std::move(*error));
            }
        }
        if (auto committed = batch_.commit(); !committed) {
            batch_.abandon();
            return {.error = committed.error()};
        }
        if (error) return {.written = written, .error = std::move(error)};
        RowsWritten tail = in_own_transactions(rows.subspan(to), rows.size() - to);
        return {.written = to + tail.written, .error = std::move(tail.error)};
    }

    RowsWritten into_open_transaction(std::span<const Row> rows) {
        std::size_t done = 0;
        while (done < rows.size()) {
            const auto rest = rows.subspan(done);
            const auto statements = plan(rest, rest.size());
            auto refused = run(rest, statements, false);
            if (!refused) return {.written = rows.size()};
            if (refused->statement >= statements.size())
                return {.written = done, .error = std::move(refused->error)};
            const auto [from, to] = statements[refused->statement];
            if (to - from == 1 || !refused->kept)
                return {.written = done + from, .error = std::move(refused->error)};
            // The refused statement alone was undone: its rows go again one by one.
            const auto again_rows = rest.subspan(from, to - from);
            const auto singles = plan(again_rows, 0);
            if (auto again = run(again_rows, singles, false)) {
                const std::size_t at = again->statement < singles.size() ? singles[again->statement].from : 0;
                return {.written = done + from + at, .error = std::move(again->error)};
            }
            done += to;
        }
        return {.written = rows.size()};
    }

    Batch& batch_;
    InsertPace& pace_;
};

// The run of an engine that waits for each statement before it sends the next. `batch` answers begin(),
// commit() and abandon() besides in_transaction(); `write(statement)` sends one statement and answers its
// refusal.
template <class Batch, class Write>
std::optional<StatementRefused> run_statements_in_turn(const Batch& batch,
                                                       std::span<const InsertStatement> statements, bool own,
                                                       Write&& write) {
    if (own) {
        if (auto begun = batch.begin(); !begun) return StatementRefused{.error = begun.error()};
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (auto refused = write(statements[i])) {
            return StatementRefused{
                .statement = i, .error = std::move(*refused), .kept = batch.in_transaction()};
        }
    }
    if (!own) return std::nullopt;
    if (auto committed = batch.commit(); !committed) {
        batch.abandon();
        return StatementRefused{.error = committed.error()};
    }
    return std::nullopt;
}

template <class Batch>
RowsWritten write_insert_batch(Batch& batch, InsertPace& pace, std::span<const Row> rows) {
    return InsertBatchWriter<Batch>(batch, pace).write(rows);
}

}  // namespace vennart
