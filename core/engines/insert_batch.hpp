// The transaction rule of every engine's prepared INSERT for one batch of rows.
#pragma once

#include <span>
#include <utility>

#include "core/engines/contract.hpp"

namespace vennart {

// Writes `rows` in order through `batch`, on a connection the caller holds under its lock, and stops at the
// first refused row. Outside an open transaction the batch is a transaction of its own, committed before
// this answers: a commit per row would wait for the server's log per row, and one per batch keeps the rows
// before a refusal all the same. Inside the user's transaction the rows go into it.
//
// `batch` answers:
//   in_transaction()         whether a transaction is open on the connection
//   begin(), commit()        a result whose falsity carries `error()`
//   write_row(row)           the refusal of one row, none when it is written
//   kept_after_refusal()     in our own transaction after a refusal: whether the transaction still holds the
//                            rows before it (else it has ended, and they are written again)
//   abandon()                ends what a failed commit left open
template <class Batch>
RowsWritten write_insert_batch(Batch& batch, std::span<const Row> rows) {
    const bool own = !batch.in_transaction();
    if (own) {
        if (auto begun = batch.begin(); !begun) return {.error = begun.error()};
    }
    RowsWritten out;
    for (const Row& row : rows) {
        if (auto refused = batch.write_row(row)) {
            out.error = std::move(refused);
            break;
        }
        ++out.written;
    }
    if (!own) return out;
    if (out.error && !batch.kept_after_refusal()) {
        if (out.written == 0) return out;
        auto again = write_insert_batch(batch, rows.first(out.written));
        return again.error ? again : out;
    }
    if (auto committed = batch.commit(); !committed) {
        batch.abandon();
        return {.error = committed.error()};
    }
    return out;
}

}  // namespace vennart
