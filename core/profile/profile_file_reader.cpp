// Reading connections.json.
//
// Boost.JSON's push parser reads the text; the handler below turns its events into profiles through the
// field tables of the two records, so the file and the requests share their field readers and their
// words for faults. The text is fed one byte at a time, so that the handler knows where each event
// happened: a fault names the line and column where it was found. A fault of the JSON text itself is
// worded from what the handler expected at that point.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <boost/json/basic_parser_impl.hpp>

#include "core/model/json_read.hpp"
#include "core/profile/profiles.hpp"

namespace vennart {

namespace {

using json_read::Decoded;
using json_read::DecodeError;

// The list, a profile, and 128 levels inside a profile.
constexpr std::size_t kMaxDepth = 130;

// A stored choice is a string holding exactly one of the names.
template <class E, std::size_t N>
auto stored_choice(const std::array<std::string_view, N>& names) {
    return [&names](const boost::json::value& v) -> Decoded<E> {
        if (!v.is_string()) return std::unexpected(json_read::invalid_type(v, "a string"));
        auto index = json_read::read_choice(v, names);
        if (!index) return std::unexpected(index.error());
        return static_cast<E>(*index);
    };
}

Decoded<EngineKind> read_stored_engine(const boost::json::value& v) {
    auto index = stored_choice<std::size_t>(kEngineReadNames)(v);
    if (!index) return std::unexpected(index.error());
    return engine_for_read_name(*index);
}

const auto& ssh_fields() {
    using S = SshConfig;
    using json_read::defaulted;
    using json_read::field;
    using json_read::optional;
    using json_read::read_string;
    static const auto fields = std::tuple{
        field("enabled", &S::enabled, defaulted(json_read::read_bool, false)),
        field("host", &S::host, optional(read_string)),
        field("port", &S::port, optional(json_read::read_u16)),
        field("username", &S::username, optional(read_string)),
        field("auth", &S::auth, defaulted(stored_choice<SshAuth>(kSshAuthNames), SshAuth::password)),
        field("password_secret_ref", &S::password_secret_ref, optional(read_string)),
        field("passphrase_secret_ref", &S::passphrase_secret_ref, optional(read_string)),
        field("private_key_path", &S::private_key_path, optional(read_string)),
        field(
            "known_hosts_policy", &S::known_hosts_policy,
            defaulted(stored_choice<KnownHostsPolicy>(kKnownHostsPolicyNames), KnownHostsPolicy::accept_new)),
    };
    return fields;
}

// An `ssh` value that is not an object (an object is read field by field as it arrives).
Decoded<SshConfig> read_stored_ssh(const boost::json::value& v) {
    if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "struct SshConfig"));
    return json_read::read_record<SshConfig>(v, "struct SshConfig", ssh_fields());
}

const auto& profile_fields() {
    using P = ConnectionProfile;
    using json_read::defaulted;
    using json_read::field;
    using json_read::optional;
    using json_read::read_bool;
    using json_read::read_string;
    using json_read::required;
    static const auto fields = std::tuple_cat(
        std::tuple{
            field("id", &P::id, required(read_string)),
            field("name", &P::name, required(read_string)),
            field("engine", &P::engine, required(read_stored_engine)),
        },
        connection_target_fields<P>(stored_choice<SslMode>(kSslModeNames)),
        std::tuple{
            field("ssl_client_identity_passphrase_secret_ref", &P::ssl_client_identity_passphrase_secret_ref,
                  optional(read_string)),
            field("secret_ref", &P::secret_ref, optional(read_string)),
            field("read_only_pref", &P::read_only_pref, defaulted(read_bool, false)),
            field("pinned", &P::pinned, defaulted(read_bool, false)),
            field("color_tag", &P::color_tag, optional(read_string)),
            field("ssh", &P::ssh, optional(read_stored_ssh)),
        });
    return fields;
}

// The one field of a profile that is a record of its own, read field by field as well.
std::size_t ssh_field() {
    static const std::size_t index = *json_read::field_index(profile_fields(), "ssh");
    return index;
}

struct Fault {
    std::string message;
    // Bytes of the text read when the fault was found.
    std::size_t position = 0;
};

// A record whose fields arrive one event at a time.
template <class Record, class Fields>
struct RecordInProgress {
    const Fields& fields;
    Record record{};
    std::vector<bool> seen = std::vector<bool>(std::tuple_size_v<Fields>, false);
    // The field whose value comes next; none after a key the record does not have.
    std::optional<std::size_t> next;

    // Answers the fault of a field named twice.
    std::optional<std::string> key(std::string_view name) {
        next = json_read::field_index(fields, name);
        if (next && seen[*next]) return fmt::format("duplicate field `{}`", name);
        if (next) seen[*next] = true;
        return std::nullopt;
    }

    std::optional<std::string> value(const boost::json::value& v) {
        if (!next) return std::nullopt;
        DecodeError error;
        const bool ok = json_read::visit_field(
            fields, *next, [&](const auto& field) { return field.take_value(v, record, error); });
        if (!ok) return std::move(error.message);
        return std::nullopt;
    }

    // At the closing brace: the fields not given take their defaults; the first missing required one
    // is the fault.
    std::optional<std::string> finish() {
        DecodeError error;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i]) continue;
            const bool ok = json_read::visit_field(fields, i, [&](const auto& field) {
                return field.take_absent(record, error, [&] { return json_read::missing_field(field.name); });
            });
            if (!ok) return std::move(error.message);
        }
        return std::nullopt;
    }
};

using ProfileInProgress =
    RecordInProgress<ConnectionProfile, std::remove_cvref_t<decltype(profile_fields())>>;
using SshInProgress = RecordInProgress<SshConfig, std::remove_cvref_t<decltype(ssh_fields())>>;

class ProfileFileHandler {
  public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    ProfileFileHandler(std::string_view text, const std::size_t& at) : text_(text), at_(at) {}

    std::vector<ConnectionProfile>& profiles() { return profiles_; }
    std::optional<Fault>& fault() { return fault_; }

    // The fault of a text the parser refused, worded from what was expected where it stopped:
    // `failure` is the parser's error, at `at_` (the text's size when it ran out).
    Fault syntax_fault(boost::system::error_code failure) const;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }

    bool on_array_begin(boost::system::error_code& ec) { return container_begin(false, ec); }
    bool on_object_begin(boost::system::error_code& ec) { return container_begin(true, ec); }
    bool on_array_end(std::size_t, boost::system::error_code& ec) { return container_end(ec); }
    bool on_object_end(std::size_t, boost::system::error_code& ec) { return container_end(ec); }

    bool on_string_part(boost::json::string_view part, std::size_t, boost::system::error_code&) {
        text_value_.append(part.data(), part.size());
        return true;
    }
    bool on_string(boost::json::string_view part, std::size_t, boost::system::error_code& ec) {
        text_value_.append(part.data(), part.size());
        const boost::json::value v(boost::json::string_view(text_value_.data(), text_value_.size()));
        text_value_.clear();
        return scalar(v, at_ + 1, ec);
    }
    bool on_key_part(boost::json::string_view part, std::size_t, boost::system::error_code&) {
        text_value_.append(part.data(), part.size());
        return true;
    }
    bool on_key(boost::json::string_view part, std::size_t, boost::system::error_code& ec);

    bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
    // A number is known complete only at the byte after it, so it ends where that byte is.
    bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code& ec) {
        return scalar(boost::json::value(i), token_end(), ec);
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code& ec) {
        return scalar(boost::json::value(u), token_end(), ec);
    }
    bool on_double(double d, boost::json::string_view, boost::system::error_code& ec) {
        if (!std::isfinite(d)) return fail("number out of range", token_end(), ec);
        return scalar(boost::json::value(d), token_end(), ec);
    }
    bool on_bool(bool b, boost::system::error_code& ec) { return scalar(boost::json::value(b), at_ + 1, ec); }
    bool on_null(boost::system::error_code& ec) { return scalar(boost::json::value(nullptr), at_ + 1, ec); }

    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

  private:
    // What the value now beginning or ending is, in the file's structure.
    enum class Slot { top, element, profile_field, ssh_field, inside_skipped };

    // A container the parser is inside, for wording syntax faults.
    struct Open {
        bool object = false;
        // After the opening bracket; else after a key or a value (a comma since shows in the text).
        enum class At { start, key, value } at = At::start;
    };

    // A value read only to its end: skipped whole (a key the record does not have) or, when it is
    // refused, refused at its end as its kind.
    struct Skipped {
        std::size_t depth = 0;
        bool object = false;
        Slot slot = Slot::top;
    };

    std::size_t token_end() const { return at_ < text_.size() ? at_ : text_.size(); }

    Slot slot() const {
        if (skipped_) return Slot::inside_skipped;
        if (ssh_) return Slot::ssh_field;
        if (profile_) return Slot::profile_field;
        return in_list_ ? Slot::element : Slot::top;
    }

    bool fail(std::string message, std::size_t position, boost::system::error_code& ec) {
        fault_ = Fault{std::move(message), position};
        ec = boost::json::error::exception;
        return false;
    }

    bool fail_if(std::optional<std::string> message, std::size_t position, boost::system::error_code& ec) {
        if (!message) return true;
        return fail(std::move(*message), position, ec);
    }

    void value_done() {
        last_end_ = at_ + 1;
        if (!open_.empty()) open_.back().at = Open::At::value;
    }

    bool container_begin(bool object, boost::system::error_code& ec);
    bool container_end(boost::system::error_code& ec);
    bool scalar(const boost::json::value& v, std::size_t end, boost::system::error_code& ec);
    // A value of a kind the slot does not take, refused where it ends.
    bool refuse(Slot where, const boost::json::value& v, std::size_t end, boost::system::error_code& ec);

    std::string_view text_;
    const std::size_t& at_;
    std::vector<Open> open_;
    // Where the last event's token ended: the scan for the token a syntax fault stopped in starts here.
    std::size_t last_end_ = 0;
    std::string text_value_;
    bool in_list_ = false;
    std::optional<Skipped> skipped_;
    std::optional<ProfileInProgress> profile_;
    std::optional<SshInProgress> ssh_;
    std::vector<ConnectionProfile> profiles_;
    std::optional<Fault> fault_;
};

bool ProfileFileHandler::refuse(Slot where, const boost::json::value& v, std::size_t end,
                                boost::system::error_code& ec) {
    switch (where) {
        case Slot::top:
            return fail(json_read::invalid_type(v, "a sequence").message, end, ec);
        case Slot::element:
            return fail(json_read::invalid_type(v, "struct ConnectionProfile").message, end, ec);
        case Slot::profile_field:
            return fail_if(profile_->value(v), end, ec);
        case Slot::ssh_field:
            return fail_if(ssh_->value(v), end, ec);
        case Slot::inside_skipped:
            return true;
    }
    return true;
}

bool ProfileFileHandler::container_begin(bool object, boost::system::error_code& ec) {
    const Slot where = slot();
    open_.push_back(Open{object});
    last_end_ = at_ + 1;
    if (where == Slot::inside_skipped) {
        ++skipped_->depth;
        return true;
    }
    if (where == Slot::top && !object) {
        in_list_ = true;
        return true;
    }
    if (where == Slot::element && object) {
        profile_.emplace(ProfileInProgress{profile_fields()});
        return true;
    }
    if (where == Slot::profile_field && object && profile_->next == ssh_field()) {
        ssh_.emplace(SshInProgress{ssh_fields()});
        return true;
    }
    skipped_ = Skipped{1, object, where};
    static_cast<void>(ec);
    return true;
}

bool ProfileFileHandler::container_end(boost::system::error_code& ec) {
    open_.pop_back();
    value_done();
    const std::size_t end = at_ + 1;
    if (skipped_) {
        if (--skipped_->depth > 0) return true;
        const Skipped done = *skipped_;
        skipped_.reset();
        // A key the record does not have: its value is passed over, whatever it holds.
        const bool unknown_key = (done.slot == Slot::profile_field && !profile_->next) ||
                                 (done.slot == Slot::ssh_field && !ssh_->next);
        if (unknown_key) return true;
        // Only the kind of a refused value is worded, so an empty one stands for it.
        const boost::json::value kind = done.object ? boost::json::value(boost::json::object())
                                                    : boost::json::value(boost::json::array());
        return refuse(done.slot, kind, end, ec);
    }
    if (ssh_) {
        if (!fail_if(ssh_->finish(), end, ec)) return false;
        profile_->record.ssh = std::move(ssh_->record);
        ssh_.reset();
        return true;
    }
    if (profile_) {
        if (!fail_if(profile_->finish(), end, ec)) return false;
        profiles_.push_back(std::move(profile_->record));
        profile_.reset();
        return true;
    }
    in_list_ = false;
    return true;
}

bool ProfileFileHandler::scalar(const boost::json::value& v, std::size_t end, boost::system::error_code& ec) {
    const Slot where = slot();
    if (!open_.empty()) open_.back().at = Open::At::value;
    last_end_ = end;
    return refuse(where, v, end, ec);
}

bool ProfileFileHandler::on_key(boost::json::string_view part, std::size_t, boost::system::error_code& ec) {
    text_value_.append(part.data(), part.size());
    const std::string name = std::move(text_value_);
    text_value_.clear();
    open_.back().at = Open::At::key;
    last_end_ = at_ + 1;
    switch (slot()) {
        case Slot::profile_field:
            return fail_if(profile_->key(name), at_ + 1, ec);
        case Slot::ssh_field:
            return fail_if(ssh_->key(name), at_ + 1, ec);
        default:
            return true;
    }
}

bool is_json_space(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `\uD800` to `\uDBFF`, the first half of a surrogate pair, ending just before `end`.
bool high_surrogate_before(std::string_view text, std::size_t end) {
    if (end < 6 || text[end - 6] != '\\' || text[end - 5] != 'u') return false;
    const char a = text[end - 4];
    const char b = text[end - 3];
    return (a == 'd' || a == 'D') && (b == '8' || b == '9' || b == 'a' || b == 'A' || b == 'b' || b == 'B');
}

Fault ProfileFileHandler::syntax_fault(boost::system::error_code failure) const {
    const bool at_end = at_ >= text_.size();
    const std::size_t p = at_end ? text_.size() : at_;
    const auto here = [&](std::string message) { return Fault{std::move(message), p}; };
    const auto past = [&](std::string message) { return Fault{std::move(message), at_end ? p : p + 1}; };
    if (failure == boost::json::error::too_deep) return past("recursion limit exceeded");

    // The token the parser stopped in: it starts after the last event, past white space and separators.
    std::size_t start = last_end_;
    while (start < p && (is_json_space(text_[start]) || text_[start] == ',' || text_[start] == ':')) ++start;
    // Inside an unfinished string, number or literal.
    if (start < p) {
        const char first = text_[start];
        if (first == '"') {
            if (at_end) return here("EOF while parsing a string");
            const char c = text_[p];
            if (static_cast<unsigned char>(c) < 0x20)
                return past("control character (\\u0000-\\u001F) found while parsing a string");
            if (failure == boost::json::error::illegal_trailing_surrogate)
                return past("lone leading surrogate in hex escape");
            if (high_surrogate_before(text_, p)) return here("unexpected end of hex escape");
            if (failure == boost::json::error::expected_hex_digit && is_hex(c))
                return past("lone leading surrogate in hex escape");
            return past("invalid escape");
        }
        if (at_end) return here("EOF while parsing a value");
        if (first == '-' || (first >= '0' && first <= '9')) return past("invalid number");
        return past("expected ident");
    }
    // A digit right after a number the parser took as ended: a leading zero.
    if (!at_end && p > 0 && text_[p] >= '0' && text_[p] <= '9' && text_[p - 1] >= '0' && text_[p - 1] <= '9')
        return past("invalid number");

    std::size_t before = p;
    while (before > 0 && is_json_space(text_[before - 1])) --before;
    const char previous = before > 0 ? text_[before - 1] : '\0';
    const char c = at_end ? '\0' : text_[p];
    if (open_.empty()) return at_end ? here("EOF while parsing a value") : past("expected value");
    const Open& open = open_.back();
    const bool after_comma = open.at == Open::At::value && previous == ',';
    if (!open.object) {
        if (open.at == Open::At::start)
            return at_end ? here("EOF while parsing a list") : past("expected value");
        if (after_comma) {
            if (at_end) return here("EOF while parsing a value");
            return c == ']' ? here("trailing comma") : past("expected value");
        }
        return at_end ? here("EOF while parsing a list") : past("expected `,` or `]`");
    }
    if (open.at == Open::At::key) {
        if (previous == ':') return at_end ? here("EOF while parsing a value") : past("expected value");
        return at_end ? here("EOF while parsing an object") : past("expected `:`");
    }
    if (at_end) return here("EOF while parsing an object");
    if (open.at == Open::At::start) return past("key must be a string");
    if (after_comma) return c == '}' ? here("trailing comma") : past("key must be a string");
    return past("expected `,` or `}`");
}

AppError positioned(std::string_view text, const Fault& f) {
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < f.position && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return json_failure(f.message, line, f.position - line_start);
}

}  // namespace

Result<std::vector<ConnectionProfile>> load_profiles(std::string_view text) {
    boost::json::parse_options options;
    options.max_depth = kMaxDepth;
    // The text's encoding is checked before it is read; a string is taken as it stands.
    options.allow_invalid_utf8 = true;
    std::size_t at = 0;
    boost::json::basic_parser<ProfileFileHandler> parser(options, text, at);
    ProfileFileHandler& handler = parser.handler();
    boost::system::error_code failure;
    for (; at < text.size() && !parser.done(); ++at) {
        parser.write_some(true, text.data() + at, 1, failure);
        if (failure) break;
    }
    if (!failure && !parser.done()) parser.write_some(false, nullptr, 0, failure);
    if (failure) {
        const Fault fault = handler.fault() ? *handler.fault() : handler.syntax_fault(failure);
        return std::unexpected(positioned(text, fault));
    }
    // The list is complete; only white space may follow it.
    while (at < text.size() && is_json_space(text[at])) ++at;
    if (at < text.size()) return std::unexpected(positioned(text, Fault{"trailing characters", at + 1}));
    return std::move(handler.profiles());
}

}  // namespace vennart
