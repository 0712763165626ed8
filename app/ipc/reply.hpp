// What a command gives back to its caller: a resolution or a rejection, each as JSON text.
#pragma once

#include <string>
#include <string_view>

#include "core/model/app_error.hpp"

namespace vennart::ipc {

struct Reply {
    bool resolved = false;
    std::string json;
};

// Resolves with already-written JSON.
Reply resolve_json(std::string json);
// Resolves a command whose success carries nothing.
Reply resolve_null();
// Rejects with the error object: keys in sorted order, `engine_code` and `hint` null when absent.
Reply reject_error(const AppError& error);
// Rejects with one of the shell's own texts (unknown command, undecodable arguments): a JSON string.
Reply reject_text(std::string_view text);

}  // namespace vennart::ipc
