// The built front end, embedded in the executable at build time, looked up by its served path.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/bridge_page.hpp"

namespace vennart {

struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/index-….js"
    std::string_view content_type;
    std::string_view body;
};

// Filled in by the generated source of the front-end build.
extern const EmbeddedFile kEmbeddedFrontendFiles[];
extern const std::size_t kEmbeddedFrontendFileCount;

// The embedded file served under `path` ("/" is the entry page); nullopt for any other path.
const EmbeddedFile* find_frontend_file(std::string_view path);

// `find_frontend_file` in the form the IPC host serves.
std::optional<ServedFile> frontend_page(std::string_view path);

}  // namespace vennart
