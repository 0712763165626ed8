#include "core/query_persist/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/json/parse.hpp>

#include "core/os/files.hpp"
#include "core/os/handles.hpp"
#include "core/profile/private_files.hpp"
#include "core/query_persist/blob.hpp"
#include "core/text/hex.hpp"

namespace vennart {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> persist_log() {
    // Cloned per use: start-up may install the process's sink after this module was first reached.
    return spdlog::default_logger()->clone("qorvex_core::query_persist");
}

AppError errno_failure(int err) {
    return io_failure(std::error_code(err, std::system_category()));
}

bool can_look_up(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The gate of every file the store writes. A write takes a ticket when it starts and the file's lock
// before it touches the file; one whose ticket is older than the last landed write of that file is
// dropped, since a newer state is already there. Lock order: `lock_` (bookkeeping only, never held
// while a file is touched), then an entry's `write`.
class FileGates {
  public:
    // Runs `write` for `path` in ticket order, or not at all when a later write already landed.
    Status ordered(const fs::path& path, const std::function<Status()>& write) {
        auto [entry, ticket] = enter(path);
        Status outcome;
        {
            std::lock_guard hold(entry->write);
            if (entry->landed < ticket) {
                outcome = write();
                if (outcome) entry->landed = ticket;
            }
        }
        leave(path, entry);
        return outcome;
    }

    // Runs `work` while no write of `path` runs; takes no ticket.
    void exclusive(const fs::path& path, const std::function<void()>& work) {
        auto entry = enter(path).first;
        {
            std::lock_guard hold(entry->write);
            work();
        }
        leave(path, entry);
    }

  private:
    struct Entry {
        std::mutex write;
        // Guarded by `write`.
        std::uint64_t landed = 0;
        // Guarded by `FileGates::lock_`.
        std::size_t users = 0;
    };

    std::pair<std::shared_ptr<Entry>, std::uint64_t> enter(const fs::path& path) {
        std::lock_guard hold(lock_);
        auto& slot = entries_[path];
        if (!slot) slot = std::make_shared<Entry>();
        ++slot->users;
        return {slot, ++next_ticket_};
    }

    // An entry lives while a write uses it; with no write waiting, its landed ticket no longer matters.
    void leave(const fs::path& path, const std::shared_ptr<Entry>& entry) {
        std::lock_guard hold(lock_);
        if (--entry->users == 0) entries_.erase(path);
    }

    std::mutex lock_;
    // Guarded by `lock_`.
    std::map<fs::path, std::shared_ptr<Entry>> entries_;
    std::uint64_t next_ticket_ = 0;
};

FileGates& gates() {
    static FileGates instance;
    return instance;
}

Status write_scope_file(const QueryPersistStore& store, PersistKind kind, std::string_view scope,
                        const std::string& plaintext) {
    const fs::path path = persist_file_path(store.query_dir, kind, scope);
    return gates().ordered(path, [&]() -> Status {
        auto blob = encrypt_persist_blob(store.keyring, plaintext);
        if (!blob) return std::unexpected(std::move(blob.error()));
        return write_file_atomic(path, *blob);
    });
}

// Moves a file that decrypted but did not parse out of the way of the next save, unless a save has
// replaced it meanwhile.
void keep_damaged_aside(const fs::path& path, const std::string& blob) {
    gates().exclusive(path, [&] {
        auto now = read_whole_file(path);
        if (!now || *now != blob) return;
        fs::path aside = path;
        aside += ".bad";
        if (::rename(path.c_str(), aside.c_str()) == 0) {
            persist_log()->warn("a stored query file could not be read as its record; kept as {}",
                                aside.filename().string());
        } else {
            persist_log()->warn(
                "a stored query file could not be read as its record and could not be "
                "kept aside: {}",
                std::error_code(errno, std::system_category()).message());
        }
    });
}

// Read, decrypt and parse one scope file; `read` turns the parsed value into the record.
template <class T, class F>
Result<T> read_scope_file(const QueryPersistStore& store, PersistKind kind, std::string_view scope, F read) {
    const fs::path path = persist_file_path(store.query_dir, kind, scope);
    if (!can_look_up(path)) return T{};
    auto blob = read_whole_file(path);
    if (!blob) return std::unexpected(std::move(blob.error()));
    auto plaintext = decrypt_persist_blob(store.keyring, *blob);
    if (!plaintext) return std::unexpected(std::move(plaintext.error()));
    auto value = parse_record_text(*plaintext);
    if (value) {
        auto record = read(*value);
        if (record) return std::move(*record);
    }
    keep_damaged_aside(path, *blob);
    return T{};
}

std::string digest_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 of an in-memory text cannot fail short of an exhausted process.
    (void)EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return hex_lower(std::span<const unsigned char>(digest, length));
}

}  // namespace

std::string_view persist_kind_name(PersistKind kind) {
    switch (kind) {
        case PersistKind::tabs:
            return "tabs";
        case PersistKind::history:
            return "history";
        case PersistKind::saved:
            return "saved";
    }
    return "saved";
}

fs::path persist_file_path(const fs::path& query_dir, PersistKind kind, std::string_view scope) {
    return query_dir / persist_kind_name(kind) / (digest_hex(scope) + ".bin");
}

Status write_saved_queries(const QueryPersistStore& store, std::string_view scope,
                           const std::vector<SavedQuery>& entries) {
    return write_scope_file(store, PersistKind::saved, scope, saved_queries_json(entries));
}

Status write_history(const QueryPersistStore& store, std::string_view scope,
                     const std::vector<QueryHistoryEntry>& entries) {
    return write_scope_file(store, PersistKind::history, scope, history_json(entries));
}

Status write_tabs_state(const QueryPersistStore& store, std::string_view scope,
                        const PersistedQueryTabsState& state) {
    return write_scope_file(store, PersistKind::tabs, scope, tabs_state_json(state));
}

Status remove_scope_file(const QueryPersistStore& store, PersistKind kind, std::string_view scope) {
    const fs::path path = persist_file_path(store.query_dir, kind, scope);
    return gates().ordered(path, [&]() -> Status {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_failure(errno));
        return {};
    });
}

Result<std::vector<SavedQuery>> read_saved_file(const QueryPersistStore& store, std::string_view scope) {
    return read_scope_file<std::vector<SavedQuery>>(store, PersistKind::saved, scope, read_saved_queries);
}

Result<std::vector<QueryHistoryEntry>> read_history_file(const QueryPersistStore& store,
                                                         std::string_view scope) {
    return read_scope_file<std::vector<QueryHistoryEntry>>(store, PersistKind::history, scope, read_history);
}

Result<PersistedQueryTabsState> read_tabs_file(const QueryPersistStore& store, std::string_view scope) {
    return read_scope_file<PersistedQueryTabsState>(store, PersistKind::tabs, scope, read_tabs_state);
}

Result<QueryPersistSettings> load_persist_settings(const fs::path& query_dir) {
    const fs::path path = query_dir / "settings.json";
    if (!can_look_up(path)) return QueryPersistSettings{};
    auto text = read_whole_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = parse_record_text(*text);
    if (!value) return QueryPersistSettings{};
    auto settings = read_settings(*value);
    if (!settings) return QueryPersistSettings{};
    return *settings;
}

Status save_persist_settings(const fs::path& query_dir, const QueryPersistSettings& settings) {
    const fs::path path = query_dir / "settings.json";
    const std::string text = settings_file_text(settings);
    return gates().ordered(path, [&] { return write_file_atomic(path, text); });
}

bool migration_marker_exists(const fs::path& query_dir) {
    return can_look_up(query_dir / "migration.json");
}

Status write_migration_marker(const fs::path& query_dir) {
    const fs::path path = query_dir / "migration.json";
    return gates().ordered(
        path, [&] { return write_file_atomic(path, R"({"from":"webview-localStorage","ok":true})"); });
}

std::uint32_t clear_persist_kind(const fs::path& query_dir, PersistKind kind) {
    const fs::path folder = query_dir / persist_kind_name(kind);
    UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) return 0;
    std::uint32_t count = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        const auto dot = name.rfind('.');
        if (name == ".." || dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "bin")
            continue;
        const fs::path path = folder / std::string(name);
        // A sub-folder is counted but stays: removing it as a file fails, and that failure is ignored.
        (void)::unlink(path.c_str());
        ++count;
    }
    return count;
}

}  // namespace vennart
