/*
 * Moves the connection profiles and their stored secrets from a former identity's folder and
 * secret store to the current ones. The steps run in a fixed order: look for a finished record,
 * check both profile files, copy and verify the secrets, write the profile file, and write
 * migration.json last. The first failing step ends the run with a Failed outcome, and the former
 * folder and store are only read. The helpers around this read and write the record strictly,
 * collect the secrets to move and word the outcome for the log.
 */
#include "core/migrate/identity_migration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <set>
#include <system_error>
#include <tuple>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "core/model/json_write.hpp"
#include "core/os/files.hpp"
#include "core/profile/private_files.hpp"

namespace vennart {

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr std::string_view kConnectionsFile = "connections.json";
constexpr std::string_view kMigrationFile = "migration.json";
// The former identity's plaintext secret store. Nothing reads it, and its secrets must not reach the
// current folder in the clear, so it stays where it is.
constexpr std::string_view kFormerSecretsFile = "secrets.local.json";

std::shared_ptr<spdlog::logger> migrate_log() {
    // Cloned per use: start-up may install the process's sink after this module was first reached.
    return spdlog::default_logger()->clone(std::string(kMigrationLogTarget));
}

// Follows links, and gives false on every failure of stat, whatever its cause.
bool can_look_up(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The text of a profile file, none when the file cannot be looked up.
Result<std::optional<std::string>> read_profile_text(const fs::path& path) {
    if (!can_look_up(path)) return std::optional<std::string>{};
    auto text = read_whole_file(path);
    if (!text) return std::unexpected(text.error());
    // Bytes that are not UTF-8 are a failure and not an empty list, so a damaged file stops the
    // migration instead of passing for one without profiles.
    if (!is_valid_utf8(*text)) return std::unexpected(io_failure("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(*text));
}

// No file and a file of nothing but JSON white space both mean no profiles; any other text must
// get through load_profiles.
Result<std::vector<ConnectionProfile>> parse_profile_text(const std::optional<std::string>& text) {
    if (!text) return std::vector<ConnectionProfile>{};
    const bool blank = std::all_of(text->begin(), text->end(),
                                   [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    if (blank) return std::vector<ConnectionProfile>{};
    return load_profiles(*text);
}

// ---- migration.json ----

constexpr std::array<std::string_view, 10> kRecordMembers = {
    "status",      "from_identifier",  "to_identifier",   "from_data_dir",      "to_data_dir",
    "migrated_at", "secrets_migrated", "secrets_missing", "connections_copied", "secrets_file_copied"};
// The first eight names must be present, the last two may be absent. Members are picked by their
// position in kRecordMembers (0 to 5 are texts, 6 and 7 counts, 8 and 9 flags), so reordering that
// list means changing record_from_members as well.
constexpr std::size_t kRequiredMembers = 8;

// Finds a member given twice in the top-level object, which the JSON library's tree would hide by keeping
// the last. Only the top level counts: members the record does not know are skipped unread.
class DuplicateKeyFinder {
  public:
    // The parser requires these four limits of its handler; the largest size_t means no practical
    // limit.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    bool duplicate = false;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        // Depth is 1 directly inside the top-level object. In {"a":{"b":1,"b":2}} both b keys
        // arrive at depth 2 and are ignored. Arrays raise the depth too, so an object inside an
        // array is never taken for the top level.
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        --depth_;
        return true;
    }
    bool on_array_begin(json::error_code&) {
        ++depth_;
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        --depth_;
        return true;
    }
    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        if (depth_ == 1) key_.append(part.data(), part.size());
        return true;
    }
    // A key may arrive in pieces: on_key_part collects the earlier ones and this call adds the
    // last, so only the joined key enters the set. Without the clear, the next key would be
    // appended to this one.
    bool on_key(json::string_view part, std::size_t, json::error_code&) {
        if (depth_ == 1) {
            key_.append(part.data(), part.size());
            if (!keys_.insert(key_).second) duplicate = true;
            key_.clear();
        }
        return true;
    }
    bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
    bool on_double(double, json::string_view, json::error_code&) { return true; }
    bool on_bool(bool, json::error_code&) { return true; }
    bool on_null(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

  private:
    int depth_ = 0;
    std::string key_;
    std::set<std::string, std::less<>> keys_;
};

bool has_duplicate_member(std::string_view text) {
    json::basic_parser<DuplicateKeyFinder> parser(json::parse_options{});
    json::error_code ec;
    // The false says that no more text follows, so the parser treats the text as complete. A parse
    // error is answered like a duplicate, which makes the caller refuse the text.
    parser.write_some(false, text.data(), text.size(), ec);
    return ec || parser.handler().duplicate;
}

// Tests the length before it touches a character, so any position may be asked for. With the range
// 1 to 12, "07" gives 0 * 10 + 7 = 7 and passes, while "13" fails.
bool two_digits(std::string_view s, std::size_t at, int low, int high) {
    if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
        !std::isdigit(static_cast<unsigned char>(s[at + 1])))
        return false;
    const int v = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return v >= low && v <= high;
}

// "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or an offset "+HH:MM" / "-HH:MM".
bool is_rfc3339(std::string_view s) {
    // The shortest valid form has 20 characters, 19 for date and time plus the "Z", so the fixed
    // positions up to s[19] can be read without further length checks.
    if (s.size() < 20) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    if (s[4] != '-' || !two_digits(s, 5, 1, 12) || s[7] != '-' || !two_digits(s, 8, 1, 31)) return false;
    if (s[10] != 'T' && s[10] != 't') return false;
    // Second 60 is let through because RFC 3339 allows it for a leap second.
    if (!two_digits(s, 11, 0, 23) || s[13] != ':' || !two_digits(s, 14, 0, 59) || s[16] != ':' ||
        !two_digits(s, 17, 0, 60))
        return false;
    std::size_t at = 19;
    if (s[at] == '.') {
        const std::size_t start = ++at;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
        if (at == start) return false;
    }
    // The rest must be the zone and nothing more. In "2024-05-01T10:20:30.5+02:00" the fraction
    // ends before position 21, which leaves "+02:00" with its six characters; trailing text would
    // fail both tests.
    const std::string_view zone = s.substr(at);
    if (zone == "Z" || zone == "z") return true;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && two_digits(zone, 1, 0, 23) &&
           zone[3] == ':' && two_digits(zone, 4, 0, 59);
}

// Boost.JSON stores a whole number that fits as int64 and uses uint64 only above that range, so
// both kinds are accepted. 3 is a count; -1 and 3.0 are not.
std::optional<std::uint64_t> read_count(const json::value& v) {
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    return std::nullopt;
}

// Absent and null are both no value; anything but a boolean spoils the record (false).
bool read_flag(const json::value* v, std::optional<bool>& out) {
    if (v == nullptr || v->is_null()) {
        out.reset();
        return true;
    }
    if (!v->is_bool()) return false;
    out = v->get_bool();
    return true;
}

std::optional<MigrationRecord> record_from_members(const std::array<const json::value*, 10>& members) {
    // These pointers are followed below without another test. The two flags are left out of the
    // check because read_flag accepts a null pointer.
    for (std::size_t i = 0; i < kRequiredMembers; ++i)
        if (members[i] == nullptr) return std::nullopt;
    MigrationRecord record;
    std::array<std::string*, 6> texts = {&record.status,        &record.from_identifier,
                                         &record.to_identifier, &record.from_data_dir,
                                         &record.to_data_dir,   &record.migrated_at};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!members[i]->is_string()) return std::nullopt;
        *texts[i] = std::string(members[i]->get_string());
    }
    // Only a record of a successful run counts. For any other, migrate_identity goes on as if
    // there were no record.
    if (record.status != "success" || !is_rfc3339(record.migrated_at)) return std::nullopt;
    auto migrated = read_count(*members[6]);
    auto missing = read_count(*members[7]);
    if (!migrated || !missing) return std::nullopt;
    if (!read_flag(members[8], record.connections_copied) ||
        !read_flag(members[9], record.secrets_file_copied))
        return std::nullopt;
    record.secrets_migrated = *migrated;
    record.secrets_missing = *missing;
    return record;
}

// An unreadable file and an invalid record both give none, the same answer as no file at all.
std::optional<MigrationRecord> read_record_file(const fs::path& path) {
    auto text = read_whole_file(path);
    if (!text) return std::nullopt;
    return parse_migration_record(*text);
}

// ---- the secrets to move ----

// A secret named by a former profile: read under `source` from the former identity, written under
// `target` for the current one.
struct SecretMove {
    std::string source;
    std::string target;
    auto operator<=>(const SecretMove&) const = default;
};

// The source is the reference as the former profile spells it, while the target is derived from
// the profile id. Two profiles that share one reference therefore give two moves with the same
// source.
std::vector<SecretMove> secret_moves(const std::vector<ConnectionProfile>& profiles) {
    std::vector<SecretMove> moves;
    auto add = [&](const std::optional<std::string>& ref, std::string target) {
        if (ref) moves.push_back({*ref, std::move(target)});
    };
    for (const auto& p : profiles) {
        add(p.secret_ref, password_account(p.id));
        add(p.ssl_client_identity_passphrase_secret_ref, ssl_client_identity_passphrase_account(p.id));
        if (p.ssh) {
            add(p.ssh->password_secret_ref, ssh_password_account(p.id));
            add(p.ssh->passphrase_secret_ref, ssh_passphrase_account(p.id));
        }
    }
    // Byte order (std::string compares as unsigned char); moves of one source end up side by side.
    std::sort(moves.begin(), moves.end());
    // Drops exact repeats only, so that no pair is copied or counted twice; it needs the sorted
    // order.
    moves.erase(std::unique(moves.begin(), moves.end()), moves.end());
    return moves;
}

struct SecretCounts {
    std::uint64_t migrated = 0;
    std::uint64_t missing = 0;
};

// Copies and verifies every secret; the first failure stops the copy with its reason.
std::expected<SecretCounts, std::string> move_secrets(const std::vector<SecretMove>& moves,
                                                      SecretStore& former, SecretStore& current) {
    SecretCounts counts;
    std::optional<std::string> read_source;
    std::optional<SecretText> value;
    // Needs the moves sorted by source, so that each source is read once. If source "a" exists and
    // has targets "x" and "y", it is read once and migrated becomes 2. If it does not exist,
    // missing becomes 1, and the second move is skipped without a count because value is still
    // empty.
    for (const auto& move : moves) {
        // An empty optional differs from every source, even an empty string, so the first move
        // always reads.
        if (read_source != move.source) {
            value.reset();
            auto read = former.keychain_read(move.source);
            if (!read) return std::unexpected(std::move(read.error()));
            read_source = move.source;
            if (!*read) {
                ++counts.missing;
            } else {
                value = std::move(**read);
            }
        }
        if (!value) continue;

        if (auto written = current.keychain_write(move.target, value->view()); !written) {
            return std::unexpected(std::move(written.error()));
        }
        // Reads the secret back from the current store: a write that reports success but stored
        // nothing, or something else, stops the migration before the profile file is written.
        auto check = current.keychain_read(move.target);
        if (!check) return std::unexpected(std::move(check.error()));
        if (!*check)
            return std::unexpected(fmt::format("verify miss for secret_ref after migrate: {}", move.target));
        if ((*check)->view() != value->view()) {
            return std::unexpected(
                fmt::format("verify mismatch for secret_ref after migrate: {}", move.target));
        }
        ++counts.migrated;
    }
    return counts;
}

// Leaves status at the default of MigrationRecord; parse_migration_record takes a record back only
// when that text is "success".
MigrationRecord completed_record(const fs::path& old_dir, const fs::path& new_dir, const SecretCounts& counts,
                                 bool connections_copied) {
    MigrationRecord record;
    record.from_identifier = std::string(kFormerIdentifier);
    record.to_identifier = std::string(kCurrentIdentifier);
    record.from_data_dir = old_dir.string();
    record.to_data_dir = new_dir.string();
    record.migrated_at = format_migrated_at(std::chrono::system_clock::now());
    record.secrets_migrated = counts.migrated;
    record.secrets_missing = counts.missing;
    record.connections_copied = connections_copied;
    // The plain text file is never copied, so this is false in every record written here.
    record.secrets_file_copied = false;
    return record;
}

}  // namespace

std::string migration_outcome_text(const MigrationOutcome& outcome) {
    struct Text {
        std::string operator()(const SkippedNoOld&) const { return "SkippedNoOld"; }
        std::string operator()(const SkippedNewNotEmpty&) const { return "SkippedNewNotEmpty"; }
        std::string operator()(const SkippedAlreadyDone&) const { return "SkippedAlreadyDone"; }
        std::string operator()(const Migrated& m) const {
            return fmt::format(
                "Migrated {{ secrets_migrated: {}, secrets_missing: {}, connections_copied: {}, "
                "secrets_file_copied: {} }}",
                m.secrets_migrated, m.secrets_missing, m.connections_copied, m.secrets_file_copied);
        }
        std::string operator()(const Failed& f) const { return f.reason; }
    };
    return std::visit(Text{}, outcome);
}

std::string format_migrated_at(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(moment.time_since_epoch());
    // Rounding down keeps the fraction positive even before the epoch: -0.25 s becomes -1 whole
    // second and 750,000,000 ns, where plain truncation would leave a negative rest.
    const auto whole = floor<seconds>(since_epoch);
    const auto nanos = static_cast<std::uint64_t>((since_epoch - whole).count());
    const time_t t = static_cast<time_t>(whole.count());
    struct tm utc {};
    ::gmtime_r(&t, &utc);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                                   utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and none at zero.
    // 1,500,000 ns is not a whole number of milliseconds but is 1,500 microseconds, so it gives
    // ".001500".
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            text += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            text += fmt::format(".{:06}", nanos / 1'000);
        } else {
            text += fmt::format(".{:09}", nanos);
        }
    }
    text += "+00:00";
    return text;
}

std::string serialize_migration_record(const MigrationRecord& record) {
    std::string out = "{\n";
    bool first = true;
    // Writes the comma before each member except the first, so leaving out the optional flags at
    // the end cannot leave a trailing comma.
    auto member = [&](std::string_view name) {
        if (!first) out += ",\n";
        first = false;
        out += "  ";
        append_json_string(out, name);
        out += ": ";
    };
    auto text = [&](std::string_view name, std::string_view value) {
        member(name);
        append_json_string(out, value);
    };
    text("status", record.status);
    text("from_identifier", record.from_identifier);
    text("to_identifier", record.to_identifier);
    text("from_data_dir", record.from_data_dir);
    text("to_data_dir", record.to_data_dir);
    text("migrated_at", record.migrated_at);
    member("secrets_migrated");
    out += std::to_string(record.secrets_migrated);
    member("secrets_missing");
    out += std::to_string(record.secrets_missing);
    // An unset flag is left out and not written as null; read_flag takes both as no value, so the
    // record survives a round trip.
    if (record.connections_copied) {
        member("connections_copied");
        out += *record.connections_copied ? "true" : "false";
    }
    if (record.secrets_file_copied) {
        member("secrets_file_copied");
        out += *record.secrets_file_copied ? "true" : "false";
    }
    out += "\n}";
    return out;
}

// Accepts the record as an object or as an array of its values in the order of kRecordMembers. The
// array must hold exactly ten items, with null for an unset flag; the object may leave the flags
// out and may hold unknown members.
std::optional<MigrationRecord> parse_migration_record(std::string_view text) {
    json::error_code ec;
    const json::value root = json::parse(json::string_view(text.data(), text.size()), ec);
    if (ec) return std::nullopt;
    std::array<const json::value*, 10> members{};
    if (root.is_array()) {
        const auto& items = root.get_array();
        if (items.size() != members.size()) return std::nullopt;
        for (std::size_t i = 0; i < members.size(); ++i) members[i] = &items[i];
    } else if (root.is_object()) {
        // The parsed tree no longer shows a repeated member, so the original text is scanned a
        // second time.
        if (has_duplicate_member(text)) return std::nullopt;
        const auto& object = root.get_object();
        for (std::size_t i = 0; i < members.size(); ++i) {
            members[i] =
                object.if_contains(json::string_view(kRecordMembers[i].data(), kRecordMembers[i].size()));
        }
    } else {
        return std::nullopt;
    }
    return record_from_members(members);
}

Status write_migration_record(const fs::path& data_dir, const MigrationRecord& record) {
    // The folder has to exist before the file can be written into it.
    if (auto made = ensure_private_dir(data_dir); !made) return made;
    return write_file_atomic(data_dir / kMigrationFile, serialize_migration_record(record));
}

Result<std::vector<ConnectionProfile>> load_profiles_at(const fs::path& path) {
    auto text = read_profile_text(path);
    if (!text) return std::unexpected(text.error());
    return parse_profile_text(*text);
}

// The checks come before any change, and the cheapest exits come first. A failure later on does
// not undo earlier steps: secrets already written to the current store stay there.
MigrationOutcome migrate_identity(const fs::path& old_dir, const fs::path& new_dir,
                                  SecretStore& former_secrets, SecretStore& current_secrets) {
    try {
        if (read_record_file(new_dir / kMigrationFile)) return SkippedAlreadyDone{};

        const fs::path old_connections = old_dir / kConnectionsFile;
        // No record is written here, so a former profile file that turns up later is still
        // considered on the next run.
        if (!can_look_up(old_connections)) return SkippedNoOld{};

        // A current profile file that exists but cannot be read would be replaced by the former one, and the
        // user's profiles lost: it stops the migration instead, which leaves both folders as they are.
        auto current = load_profiles_at(new_dir / kConnectionsFile);
        if (!current) return Failed{fmt::format("read new connections.json: {}", current.error().message)};
        // Profiles already in the current folder are never overwritten or merged. A missing, blank
        // or empty list passes this check and may be replaced.
        if (!current->empty()) return SkippedNewNotEmpty{};

        // The bytes parsed are the bytes copied, even if the former file changes meanwhile.
        auto old_text = read_profile_text(old_connections);
        if (!old_text) return Failed{fmt::format("read old connections.json: {}", old_text.error().message)};
        auto old_profiles = parse_profile_text(*old_text);
        if (!old_profiles) {
            return Failed{fmt::format("read old connections.json: {}", old_profiles.error().message)};
        }

        // With no profiles there are no secrets and nothing to copy, yet the record is still
        // written, with zero counts and connections_copied false.
        if (old_profiles->empty()) {
            // The record writer ensures the folder again; doing it here first gives this failure
            // its own reason.
            if (auto made = ensure_private_dir(new_dir); !made) {
                return Failed{fmt::format("create new data dir: {}", made.error().message)};
            }
            if (auto written = write_migration_record(new_dir, completed_record(old_dir, new_dir, {}, false));
                !written) {
                return Failed{fmt::format("write migration.json: {}", written.error().message)};
            }
            return Migrated{};
        }

        // Secrets go before the profile file. Were the file written first and a secret then
        // failed, the next run would find profiles in the current folder and skip, leaving them
        // without their secrets.
        auto counts = move_secrets(secret_moves(*old_profiles), former_secrets, current_secrets);
        if (!counts) return Failed{std::move(counts.error())};

        if (auto made = ensure_private_dir(new_dir); !made) {
            return Failed{fmt::format("create new data dir: {}", made.error().message)};
        }
        if (auto copied = write_file_atomic(new_dir / kConnectionsFile, **old_text); !copied) {
            return Failed{fmt::format("copy connections.json: {}", copied.error().message)};
        }
        if (can_look_up(old_dir / kFormerSecretsFile)) {
            migrate_log()->info("the former {} stays where it is: secrets are not copied in plain text",
                                kFormerSecretsFile);
        }
        // Written last, so that its presence means the secrets and the profile file are already in
        // place.
        if (auto written = write_migration_record(new_dir, completed_record(old_dir, new_dir, *counts, true));
            !written) {
            return Failed{fmt::format("write migration.json: {}", written.error().message)};
        }
        return Migrated{counts->migrated, counts->missing, true, false};
    } catch (const std::exception& e) {
        // Turns a thrown standard exception, such as a filesystem error, into an outcome, so the
        // caller handles it like any other failed step.
        return Failed{e.what()};
    }
}

// The level follows the outcome: a completed move is info, a failure is a warning, and the three
// skips are debug, since they are the normal result once there is nothing left to move.
void log_migration_outcome(const MigrationOutcome& outcome) {
    auto log = migrate_log();
    const std::string text = migration_outcome_text(outcome);
    if (std::holds_alternative<Migrated>(outcome)) {
        log->info("identity migration completed: {}", text);
    } else if (std::holds_alternative<Failed>(outcome)) {
        log->warn("identity migration deferred (old data left intact): {}", text);
    } else {
        log->debug("identity migration: {}", text);
    }
}

}  // namespace vennart
