/*
 * Writes connection profiles as indented JSON, keeps the list in memory in step with
 * connections.json, hands out one lock per profile id, and checks some connection settings.
 * Reading runs from `load_profiles_at_startup` through `load_profiles` to the `ProfileStore`
 * constructor; a change goes back through `serialize_profiles` and `write_file_atomic`. The
 * store's list is guarded by `mutex_`, and a change reaches it only once the file is written. The
 * per-profile locks are kept under a mutex of their own, so holding one does not block the list.
 */
#include "core/profile/profiles.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/model/json_write.hpp"
#include "core/os/files.hpp"
#include "core/profile/private_files.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

// The enumerator's value is the index into the name table, and the reader casts the index it finds
// straight back to the enumerator, so both must keep the same order.
std::string_view ssh_auth_name(SshAuth auth) {
    return kSshAuthNames[static_cast<std::size_t>(auth)];
}
std::string_view known_hosts_policy_name(KnownHostsPolicy policy) {
    return kKnownHostsPolicyNames[static_cast<std::size_t>(policy)];
}

// Id "42" gives "connection:42:password". `keep_own_accounts` compares stored references with this
// text, so after a change of format the references already in the file would no longer match and
// would be dropped when the store is built.
std::string password_account(std::string_view profile_id) {
    return fmt::format("connection:{}:password", profile_id);
}
std::string ssh_password_account(std::string_view profile_id) {
    return fmt::format("ssh-password:{}", profile_id);
}
std::string ssh_passphrase_account(std::string_view profile_id) {
    return fmt::format("ssh-passphrase:{}", profile_id);
}
std::string ssl_client_identity_passphrase_account(std::string_view profile_id) {
    return fmt::format("ssl-client-identity-passphrase:{}", profile_id);
}

// ---------------------------------------------------------------------------------------------------
// Writing connections.json (reading it is profile_file_reader.cpp)

namespace {

// Commas and line breaks follow from the order of calls: in an object a key and then its value, in
// a list values alone. Begin and end calls must pair; nothing here checks it. An object in the
// outermost list is indented by two spaces, its keys by four.
class PrettyWriter {
  public:
    explicit PrettyWriter(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    // The key settles the comma and the line for the pair; `after_key_` then tells the next value
    // to add neither.
    void key(std::string_view name) {
        separate();
        append_json_string(out_, name);
        out_ += ": ";
        after_key_ = true;
    }
    void string(std::string_view s) {
        value_start();
        append_json_string(out_, s);
    }
    void uint(std::uint64_t v) {
        value_start();
        fmt::format_to(std::back_inserter(out_), "{}", v);
    }
    void boolean(bool v) {
        value_start();
        out_ += v ? "true" : "false";
    }
    void null() {
        value_start();
        out_ += "null";
    }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // An absent value leaves out the key as well, rather than writing null.
    template <class T>
    void optional_string(std::string_view name, const std::optional<T>& v) {
        if (v) {
            key(name);
            string(*v);
        }
    }

  private:
    void newline() {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    // A value in a list goes on its own line; a value after a key stays on the key's line.
    void value_start() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        separate();
    }
    void separate() {
        // The outermost value has neither a comma nor a line break before it.
        if (depth_ == 0) return;
        if (has_items_) out_.push_back(',');
        newline();
        has_items_ = true;
    }
    void open(char c) {
        value_start();
        out_.push_back(c);
        ++depth_;
        has_items_ = false;
    }
    void close(char c) {
        --depth_;
        // An empty container closes on the line it opened on, as "[]".
        if (has_items_) newline();
        out_.push_back(c);
        // The container just closed is itself an item of its parent, which is why one flag serves
        // all depths: the parent's next item gets its comma.
        has_items_ = true;
    }

    std::string& out_;
    int depth_ = 0;
    bool has_items_ = false;
    bool after_key_ = false;
};

void write_ssh(PrettyWriter& w, const SshConfig& s) {
    w.begin_object();
    w.key("enabled");
    w.boolean(s.enabled);
    w.optional_string("host", s.host);
    // Unlike the absent texts around it, an absent port keeps its key and is written as null.
    w.key("port");
    if (s.port) {
        w.uint(*s.port);
    } else {
        w.null();
    }
    w.optional_string("username", s.username);
    w.key("auth");
    w.string(ssh_auth_name(s.auth));
    w.optional_string("password_secret_ref", s.password_secret_ref);
    w.optional_string("passphrase_secret_ref", s.passphrase_secret_ref);
    w.optional_string("private_key_path", s.private_key_path);
    w.key("known_hosts_policy");
    w.string(known_hosts_policy_name(s.known_hosts_policy));
    w.end_object();
}

// The keys must match those in `profile_fields`: the reader passes over a key it does not know, so
// a misspelt optional one would lose its value without a fault.
void write_profile(PrettyWriter& w, const ConnectionProfile& p) {
    w.begin_object();
    w.key("id");
    w.string(p.id);
    w.key("name");
    w.string(p.name);
    w.key("engine");
    w.string(engine_kind_name(p.engine));
    w.optional_string("host", p.host);
    if (p.port) {
        w.key("port");
        w.uint(*p.port);
    }
    w.optional_string("socket", p.socket);
    w.optional_string("sqlite_path", p.sqlite_path);
    w.optional_string("database", p.database);
    w.optional_string("username", p.username);
    if (p.ssl_mode) {
        w.key("ssl_mode");
        w.string(ssl_mode_name(*p.ssl_mode));
    }
    w.optional_string("ssl_root_cert_path", p.ssl_root_cert_path);
    w.optional_string("ssl_client_identity_path", p.ssl_client_identity_path);
    w.optional_string("ssl_client_identity_passphrase_secret_ref",
                      p.ssl_client_identity_passphrase_secret_ref);
    w.optional_string("secret_ref", p.secret_ref);
    w.key("read_only_pref");
    w.boolean(p.read_only_pref);
    w.key("pinned");
    w.boolean(p.pinned);
    w.optional_string("color_tag", p.color_tag);
    if (p.ssh) {
        w.key("ssh");
        write_ssh(w, *p.ssh);
    }
    w.end_object();
}

}  // namespace

std::string serialize_profiles(const std::vector<ConnectionProfile>& profiles) {
    std::string out;
    PrettyWriter w(out);
    w.begin_array();
    for (const auto& p : profiles) write_profile(w, p);
    w.end_array();
    return out;
}

// Leaves the folder argument at its default, so the file's folder is made or set private first.
// Calls for one path must not overlap; the store makes them while holding `mutex_`.
Status save_profiles(const std::filesystem::path& connections_path,
                     const std::vector<ConnectionProfile>& profiles) {
    return write_file_atomic(connections_path, serialize_profiles(profiles));
}

Result<std::vector<ConnectionProfile>> load_profiles_at_startup(
    const std::filesystem::path& connections_path) {
    struct stat st {};
    // A file that does not exist yet is an empty list, not a failure.
    if (::stat(connections_path.c_str(), &st) != 0) return std::vector<ConnectionProfile>{};
    auto text = read_whole_file(connections_path);
    if (!text) return std::unexpected(text.error());
    // `load_profiles` tells its parser to let invalid UTF-8 through, so the encoding has to be
    // checked before the call.
    if (!is_valid_utf8(*text)) return std::unexpected(io_failure("stream did not contain valid UTF-8"));
    return load_profiles(*text);
}

// ---------------------------------------------------------------------------------------------------

namespace {

// Secrets are read from the accounts made from the profile's id, never from another account a profile
// file names (edited by hand or by another program): such a name stands for no secret, so that what a
// profile's summary lists is what a reveal, a duplicate and a connection find.
void keep_own_accounts(ConnectionProfile& p) {
    // For id "42", a `secret_ref` of "connection:7:password" is cleared, while
    // "connection:42:password" stays.
    const auto keep = [](std::optional<std::string>& ref, const std::string& own) {
        if (ref && *ref != own) ref.reset();
    };
    keep(p.secret_ref, password_account(p.id));
    keep(p.ssl_client_identity_passphrase_secret_ref, ssl_client_identity_passphrase_account(p.id));
    if (p.ssh) {
        keep(p.ssh->password_secret_ref, ssh_password_account(p.id));
        keep(p.ssh->passphrase_secret_ref, ssh_passphrase_account(p.id));
    }
}

}  // namespace

ProfileStore::ProfileStore(std::filesystem::path connections_path, std::vector<ConnectionProfile> profiles)
    : connections_path_(std::move(connections_path)), profiles_(std::move(profiles)) {
    // Changes only the list in memory; the file keeps a foreign reference until the next save.
    for (auto& p : profiles_) keep_own_accounts(p);
}

std::vector<ConnectionProfile> ProfileStore::list() const {
    std::lock_guard lock(mutex_);
    return profiles_;
}

std::optional<ConnectionProfile> ProfileStore::get_profile(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& p : profiles_) {
        if (p.id == id) return p;
    }
    return std::nullopt;
}

// Edits a copy, saves it, and only then swaps it in, so a failed save leaves memory and file both
// at the old list. The mutex is held across the disk write, which keeps saves from overlapping but
// makes readers of the list wait.
Result<ConnectionProfile> ProfileStore::upsert_profile(const ConnectionProfile& profile) {
    std::lock_guard lock(mutex_);
    auto next = profiles_;
    auto found = std::find_if(next.begin(), next.end(), [&](const auto& p) { return p.id == profile.id; });
    if (found != next.end()) {
        *found = profile;
    } else {
        next.push_back(profile);
    }
    if (auto saved = save_profiles(connections_path_, next); !saved) return std::unexpected(saved.error());
    profiles_ = std::move(next);
    return profile;
}

// An id that is not found answers an empty optional, not a failure, and the unchanged list is
// still saved.
Result<std::optional<RemovedProfile>> ProfileStore::remove_profile(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto next = profiles_;
    std::optional<RemovedProfile> removed;
    auto found = std::find_if(next.begin(), next.end(), [&](const auto& p) { return p.id == id; });
    if (found != next.end()) {
        // The index is what `insert_profile` needs to put the profile back: "b" removed from a, b,
        // c has position 1.
        removed = RemovedProfile{std::move(*found), static_cast<std::size_t>(found - next.begin())};
        next.erase(found);
    }
    if (auto saved = save_profiles(connections_path_, next); !saved) return std::unexpected(saved.error());
    profiles_ = std::move(next);
    return removed;
}

Status ProfileStore::insert_profile(std::size_t position, const ConnectionProfile& profile) {
    std::lock_guard lock(mutex_);
    auto next = profiles_;
    // A position past the end is cut to the list's size, since the list may have shrunk meanwhile:
    // 5 in a list of two appends. An id already in the list is not looked for.
    next.insert(next.begin() + static_cast<std::ptrdiff_t>(std::min(position, next.size())), profile);
    if (auto saved = save_profiles(connections_path_, next); !saved) return std::unexpected(saved.error());
    profiles_ = std::move(next);
    return {};
}

struct ProfileStore::ProfileLock::Entry {
    std::mutex mutex;
    // Commands holding or waiting for `mutex`; guarded by the store's `profile_locks_mutex_`.
    std::size_t users = 0;
};

// Waits here until the profile is free. `lock_profile` has already counted this user and released
// the map's mutex, so the wait holds up no other profile. The mutex is not recursive: a thread
// must not lock an id it already holds.
ProfileStore::ProfileLock::ProfileLock(ProfileStore& store, std::string id, std::shared_ptr<Entry> entry)
    : store_(&store), id_(std::move(id)), entry_(std::move(entry)) {
    entry_->mutex.lock();
}

// Leaves the other lock's `entry_` null, by which its destructor knows it has nothing to release.
ProfileStore::ProfileLock::ProfileLock(ProfileLock&& other) noexcept
    : store_(other.store_), id_(std::move(other.id_)), entry_(std::move(other.entry_)) {}

// Unlocks before giving up its count: were the entry erased first, a newcomer could make a fresh
// one and enter while this one was still held. The store must outlive the lock.
ProfileStore::ProfileLock::~ProfileLock() {
    if (!entry_) return;
    entry_->mutex.unlock();
    std::lock_guard lock(store_->profile_locks_mutex_);
    // The count includes waiters, so an entry someone waits on stays in the map. `entry_` keeps
    // the mutex alive past the erase.
    if (--entry_->users == 0) store_->profile_locks_.erase(id_);
}

ProfileStore::ProfileLock ProfileStore::lock_profile(std::string_view id) {
    std::shared_ptr<ProfileLock::Entry> entry;
    {
        std::lock_guard lock(profile_locks_mutex_);
        auto found = profile_locks_.find(id);
        if (found == profile_locks_.end())
            found = profile_locks_.emplace(std::string(id), std::make_shared<ProfileLock::Entry>()).first;
        entry = found->second;
        // Counted under the map's mutex, before waiting, so that the present holder cannot erase
        // the entry in between.
        ++entry->users;
    }
    return ProfileLock(*this, std::string(id), std::move(entry));
}

// ---------------------------------------------------------------------------------------------------

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = trim_unicode(*text);
    // Text of white space alone counts as not given.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

SslMode default_ssl_mode(const std::optional<std::string>& host) {
    const auto trimmed = trimmed_or_none(host);
    // A missing or blank host is taken as this machine, giving `prefer`; a host that is not
    // loopback gets `require`.
    return is_loopback_host(trimmed ? *trimmed : "127.0.0.1") ? SslMode::prefer : SslMode::require;
}

// Judges the text alone and looks up no name: besides "localhost", only a literal address can
// pass.
bool is_loopback_host(std::string_view host) {
    std::string_view h = trim_unicode(host);
    if (equals_ignore_ascii_case(h, "localhost")) return true;
    // Must come before `front` and `back`, which need a character to read.
    if (h.empty()) return false;
    // An IPv6 address may come in brackets: "[::1]" becomes "::1".
    if (h.size() > 1 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // inet_pton needs a terminated text, and one with a NUL inside is no address.
    if (h.find('\0') != std::string_view::npos) return false;
    const std::string text(h);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

std::optional<std::string> check_color_tag(std::string_view text) {
    const std::string lowered = ascii_lowercase(trim_unicode(text));
    // The input is lowercased but the table is not, so an entry in `kColorTags` must be lowercase
    // to match.
    for (auto tag : kColorTags) {
        if (lowered == tag) return std::string(tag);
    }
    return std::nullopt;
}

namespace {

// `stat` follows symbolic links, so a link to a regular file passes; a folder or a missing path
// does not.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<std::optional<std::string>> check_root_cert_file(const std::optional<std::string>& path) {
    auto trimmed = trimmed_or_none(path);
    if (!trimmed) return std::optional<std::string>{};
    if (!is_regular_file(*trimmed)) {
        return fail(ErrorCode::Connect,
                    fmt::format("{} is not a readable file: {}", "ssl_root_cert_path", *trimmed));
    }
    return trimmed;
}

// No path, or a blank one, is a valid answer of none. The kind of file is judged by its name, not
// its content.
Result<std::optional<std::string>> check_client_identity_file(const std::optional<std::string>& path) {
    auto trimmed = trimmed_or_none(path);
    if (!trimmed) return std::optional<std::string>{};
    if (!is_regular_file(*trimmed)) {
        return fail(ErrorCode::Connect,
                    fmt::format("ssl_client_identity_path is not a readable file: {}", *trimmed));
    }
    const std::string name = std::filesystem::path(*trimmed).filename().native();
    std::string extension;
    if (name != ".." && name != ".") {
        const auto dot = name.rfind('.');
        // A leading dot starts a hidden file's name, not an extension: ".p12" is refused, while
        // "me.old.P12" gives "P12", lowercased below.
        if (dot != std::string::npos && dot != 0) extension = name.substr(dot + 1);
    }
    extension = ascii_lowercase(extension);
    if (extension != "p12" && extension != "pfx") {
        return fail(ErrorCode::Connect, "ssl_client_identity_path must be a PKCS#12 file (.p12 or .pfx)");
    }
    return trimmed;
}

}  // namespace vennart
