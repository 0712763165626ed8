// The one object that holds what the back end keeps between IPC calls; every command task shares it.
//
// No lock covers the whole state: the paths never change after construction; the profile list has its
// own mutex (ProfileStore); each registry guards itself with its shard locks (ConcurrentMap).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/conn/connect.hpp"
#include "core/jobs/job_registry.hpp"
#include "core/profile/connection_records.hpp"
#include "core/profile/profiles.hpp"
#include "core/profile/secrets.hpp"
#include "core/query/executor.hpp"
#include "core/query/query_registry.hpp"
#include "core/runtime/concurrent_map.hpp"
#include "core/ssh/tunnel.hpp"

namespace vennart {

struct AppState final : QueryConnections {
    // `secrets` is the system keyring (platform/secret_store.hpp: keyring_secret_store()); the state
    // itself holds no secret.
    AppState(std::filesystem::path data_dir, std::filesystem::path connections_path,
             std::vector<ConnectionProfile> profiles, std::filesystem::path query_dir,
             std::shared_ptr<SecretStore> secrets);

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const std::filesystem::path data_dir;
    ProfileStore profile_store;
    const std::filesystem::path query_dir;
    // Connection id → the open connection. Entries are shared so that a user keeps one after its shard
    // lock is released (and after the connection is closed).
    ConcurrentMap<std::shared_ptr<OpenConnection>> connections;
    // Profile id → the lock that serialises opening that profile. Opening runs blocking engine calls on
    // the blocking pool, never on a run-time worker, so a plain mutex held across the whole open is fine.
    ConcurrentMap<std::shared_ptr<std::mutex>> open_locks;
    // Tunnel id → the running tunnel of an open connection.
    ConcurrentMap<TunnelRef> tunnels;
    // Running queries and kept results of every connection.
    QueryRegistry queries;
    // Background jobs; each job task and event forwarder holds its own reference.
    std::shared_ptr<JobRegistry> jobs = std::make_shared<JobRegistry>();

    // The connect step and the metadata caches' clock. Start-up keeps the real ones; tests replace them
    // before the state is shared, never afterwards.
    std::function<Result<ConnectedEngine>(ConnectSecrets, const ConnectionProfile&)> connect = connect_engine;
    std::function<std::uint64_t()> clock_ms;

    SecretStore& keyring() const { return *secrets_; }
    // The profile's open lock, made on first use.
    std::shared_ptr<std::mutex> open_lock(std::string_view profile_id);

    Result<EngineHandle> engine(std::string_view connection_id) override;
    bool read_only(std::string_view connection_id) override;
    std::optional<TableDetails> cached_table(std::string_view connection_id,
                                             const std::optional<std::string>& database,
                                             const std::optional<std::string>& schema,
                                             std::string_view table) override;
    void cache_table(std::string_view connection_id, const std::optional<std::string>& database,
                     const std::optional<std::string>& schema, std::string_view table,
                     TableDetails details) override;
    QueryRegistry& query_registry() override { return queries; }

  private:
    const std::shared_ptr<SecretStore> secrets_;
};

}  // namespace vennart
