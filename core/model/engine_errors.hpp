// The failures whose texts every engine and the layers around them share, made in one place so that the
// same situation reads the same whichever engine or builder meets it.
#pragma once

#include "core/model/app_error.hpp"

namespace vennart {

// A query read after its token fired: "query cancelled" (`Cancelled`).
AppError query_cancelled();
// "connection not open" (`Connect`).
AppError connection_not_open();

// Explicit transactions (`Engine`): "already in a transaction", "not in a transaction".
AppError already_in_transaction();
AppError not_in_transaction();
// A commit found that the server had already ended the transaction by rolling it back.
AppError transaction_rolled_back();

// Refused requests (`Syntax`).
AppError create_table_without_columns();  // "create table requires at least one column"
AppError index_without_columns();         // "index requires columns"
AppError insert_length_mismatch();        // "columns/values length mismatch"
AppError delete_without_key_rows();       // "delete requires primary key rows"
AppError incomplete_update_key();         // "Update requires complete primary-key values"
AppError key_column_read_only();          // "Primary-key columns are read-only"

// A row key that does not single out one row (`Engine`): a NULL key value matches every row whose key
// holds NULL, so no edit may be aimed by it.
AppError unusable_row_key();  // "could not extract PK from row"
// A fetch by key that found no row, or more than one (`Engine`, with the reload hint).
AppError row_not_found();

}  // namespace vennart
