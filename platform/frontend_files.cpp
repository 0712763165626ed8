#include "platform/frontend_files.hpp"

#include <string>

namespace vennart {

const EmbeddedFile* find_frontend_file(std::string_view path) {
    if (path == "/") path = "/index.html";
    // Some twenty files: a scan costs less than keeping an index in step with the generated table.
    for (std::size_t i = 0; i < kEmbeddedFrontendFileCount; ++i) {
        if (kEmbeddedFrontendFiles[i].path == path) return &kEmbeddedFrontendFiles[i];
    }
    return nullptr;
}

std::optional<ServedFile> frontend_page(std::string_view path) {
    const EmbeddedFile* file = find_frontend_file(path);
    if (file == nullptr) return std::nullopt;
    return ServedFile{std::string(file->content_type), std::string(file->body)};
}

}  // namespace vennart
