// Errors of explicit transactions that the engines share beyond "already in a transaction" and "not in a
// transaction" (engine_errors.hpp).
#pragma once

#include "core/model/app_error.hpp"

namespace vennart {

// A commit found that the server had already ended the transaction by rolling it back (`Engine`): "the
// transaction was rolled back, nothing was committed: a statement in it failed".
AppError transaction_rolled_back();

}  // namespace vennart
