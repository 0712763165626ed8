/*
 * Pairs each shared failure text with its code through make_error. Cancelled and Connect cover a
 * stopped query and a closed connection, Syntax a request refused for its content, and Engine the
 * transaction state and rows that cannot be found or addressed. None of them counts as a library
 * failure, so a caller can still set a hint with with_hint.
 */
#include "core/model/engine_errors.hpp"
#include "core/model/transaction_errors.hpp"

namespace vennart {

AppError query_cancelled() {
    return make_error(ErrorCode::Cancelled, "query cancelled");
}

AppError connection_not_open() {
    return make_error(ErrorCode::Connect, "connection not open");
}

AppError already_in_transaction() {
    return make_error(ErrorCode::Engine, "already in a transaction");
}

AppError not_in_transaction() {
    return make_error(ErrorCode::Engine, "not in a transaction");
}

AppError transaction_rolled_back() {
    return make_error(ErrorCode::Engine,
                      "the transaction was rolled back, nothing was committed: a statement in it failed");
}

AppError create_table_without_columns() {
    return make_error(ErrorCode::Syntax, "create table requires at least one column");
}

AppError index_without_columns() {
    return make_error(ErrorCode::Syntax, "index requires columns");
}

AppError insert_length_mismatch() {
    return make_error(ErrorCode::Syntax, "columns/values length mismatch");
}

AppError delete_without_key_rows() {
    return make_error(ErrorCode::Syntax, "delete requires primary key rows");
}

AppError incomplete_update_key() {
    return make_error(ErrorCode::Syntax, "Update requires complete primary-key values");
}

AppError key_column_read_only() {
    return make_error(ErrorCode::Syntax, "Primary-key columns are read-only");
}

AppError unusable_row_key() {
    return make_error(ErrorCode::Engine, "could not extract PK from row");
}

// The hint is kept because make_error leaves `library_failure` false; a later with_hint call
// replaces it.
AppError row_not_found() {
    return with_hint(make_error(ErrorCode::Engine, "row not found"),
                     "It was changed or deleted; reload the table.");
}

}  // namespace vennart
