#include "core/conn/app_state.hpp"

#include "core/conn/meta_cache.hpp"

namespace vennart {

AppState::AppState(std::filesystem::path data_dir, std::filesystem::path connections_path,
                   std::vector<ConnectionProfile> profiles, std::filesystem::path query_dir,
                   std::shared_ptr<SecretStore> secrets)
    : data_dir(std::move(data_dir)),
      profile_store(std::move(connections_path), std::move(profiles)),
      query_dir(std::move(query_dir)),
      clock_ms(now_epoch_ms),
      secrets_(std::move(secrets)) {}

std::shared_ptr<std::mutex> AppState::open_lock(std::string_view profile_id) {
    return open_locks.get_or_insert_with(profile_id, [] { return std::make_shared<std::mutex>(); });
}

}  // namespace vennart
