/*
 * Builds the folder tree for persisted query data, parent before children, and can be called again
 * on a tree that is complete or was left partly made.
 */
#include "core/query_persist/dirs.hpp"

#include "core/profile/private_files.hpp"

namespace vennart {

Result<std::filesystem::path> create_query_persist_dirs(const std::filesystem::path& data_dir) {
    std::filesystem::path query_dir = data_dir / "query";
    if (auto made = ensure_private_dir(query_dir); !made) return std::unexpected(made.error());
    for (const char* kind : {"tabs", "history", "saved"}) {
        if (auto made = ensure_private_dir(query_dir / kind); !made) return std::unexpected(made.error());
    }
    return query_dir;
}

}  // namespace vennart
