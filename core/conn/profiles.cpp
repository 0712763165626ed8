/*
 * Keeps the connection profiles in memory and in a JSON file. Text from disk goes through Reader,
 * which builds the profiles directly and reports a fault as a byte position that `positioned`
 * turns into line and column; PrettyWriter makes the text for the way back. ProfileStore changes a
 * copy of its list, saves it and then adopts it, so a failed save leaves the list in memory as it
 * was. ProfileLock is a separate lock per id, which a caller holds across several steps. The
 * functions at the end normalise and check single fields such as host, colour tag and certificate
 * paths.
 */
#include "core/conn/profiles.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/conn/private_files.hpp"
#include "core/model/json_read.hpp"
#include "core/model/json_write.hpp"
#include "core/os/files.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

// The enumerator's value is the index into the table, so enum and table must keep the same order.
// `read_enum` casts in the opposite direction with the same table, so a mismatch would affect
// reading as well as writing.
std::string_view ssl_mode_name(SslMode mode) {
    return kSslModeNames[static_cast<std::size_t>(mode)];
}
// Indexes by enumerator value; `write_ssh` stores this name and `ssh_into` looks it up in the same
// table.
std::string_view ssh_auth_name(SshAuth auth) {
    return kSshAuthNames[static_cast<std::size_t>(auth)];
}
// Indexes by enumerator value, under the same ordering rule as `ssl_mode_name`.
std::string_view known_hosts_policy_name(KnownHostsPolicy policy) {
    return kKnownHostsPolicyNames[static_cast<std::size_t>(policy)];
}

// Id `a1` gives `connection:a1:password`. The spelling is the only way back to a stored secret:
// change it and secrets saved under the old account name are no longer found.
std::string password_account(std::string_view profile_id) {
    return fmt::format("connection:{}:password", profile_id);
}
// Id `a1` gives `ssh-password:a1`. Its prefix differs from those of the other account functions,
// so one id's secrets stay apart.
std::string ssh_password_account(std::string_view profile_id) {
    return fmt::format("ssh-password:{}", profile_id);
}
// Id `a1` gives `ssh-passphrase:a1`, apart from the SSH password, since a profile may have both.
std::string ssh_passphrase_account(std::string_view profile_id) {
    return fmt::format("ssh-passphrase:{}", profile_id);
}
// Id `a1` gives `ssl-client-identity-passphrase:a1`. As with the other accounts, the id goes in
// unchanged, so the same id must be passed when storing and when looking up.
std::string ssl_client_identity_passphrase_account(std::string_view profile_id) {
    return fmt::format("ssl-client-identity-passphrase:{}", profile_id);
}

// ---------------------------------------------------------------------------------------------------
// Reading connections.json
//
// A reader of its own rather than a parse into a tree: the file's faults must be reported with the line
// and column where they occur, duplicate keys must be refused, and the tree of the JSON library keeps
// neither positions nor duplicates. Scalars are turned into JSON values and checked by the request
// readers' routines, so both speak of faults in the same words.

namespace {

// Bounds the recursion between `read_value`, `skip_object` and `skip_array`, so deeply nested
// input ends in a fault instead of using up the call stack. The outer list and the profile objects
// are not counted; an `ssh` object is.
constexpr int kMaxDepth = 128;

// What went wrong and where, before the position is turned into line and column. Reader stops at
// its first fault, so there is one for a failed read.
struct Fault {
    std::string message;
    std::size_t position;  // bytes of the text consumed when the fault was found
};

// Result type of the reading steps: a caller that gets a fault passes it up unchanged, which keeps
// the position of the innermost step that found it.
template <class T>
using Parsed = std::expected<T, Fault>;

// A single forward pass over the text, with `pos_` as the only cursor. The typed steps expect the
// cursor on the first character of their value and leave it just behind that value. After a fault
// the cursor and `depth_` are not restored, so a Reader must not be used again. It holds a view,
// so the text must outlive it; the profiles it returns own their strings.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Expects one list with nothing but whitespace around it. Profiles gathered before a fault are
    // dropped with it, so the caller gets the whole list or none of it.
    Parsed<std::vector<ConnectionProfile>> read_file() {
        skip_ws();
        if (at_end()) return fault("EOF while parsing a value");
        if (peek() != '[') return type_fault("a sequence");
        ++pos_;
        std::vector<ConnectionProfile> profiles;
        skip_ws();
        if (at_end()) return fault("EOF while parsing a list");
        if (peek() == ']') {
            ++pos_;
        } else {
            while (true) {
                auto profile = read_profile();
                if (!profile) return std::unexpected(profile.error());
                profiles.push_back(std::move(*profile));
                skip_ws();
                if (at_end()) return fault("EOF while parsing a list");
                const char c = text_[pos_++];
                if (c == ']') break;
                if (c != ',') return fault("expected `,` or `]`");
                skip_ws();
                // Checked here because `read_profile` would otherwise meet the `]` and report a
                // missing value instead of the comma.
                if (!at_end() && peek() == ']') return fault("trailing comma");
            }
        }
        skip_ws();
        if (!at_end()) return peek_fault("trailing characters");
        return profiles;
    }

  private:
    using FieldReader = std::function<Parsed<void>(std::size_t index)>;

    // ---- records ----

    Parsed<ConnectionProfile> read_profile() {
        // The position in this list is the case number in the switch below, and the first three
        // are the required ones. A new field needs its name and its case at the same index;
        // inserting one near the front also shifts the required range.
        static constexpr std::array<std::string_view, 18> names = {
            "id",
            "name",
            "engine",
            "host",
            "port",
            "socket",
            "sqlite_path",
            "database",
            "username",
            "ssl_mode",
            "ssl_root_cert_path",
            "ssl_client_identity_path",
            "ssl_client_identity_passphrase_secret_ref",
            "secret_ref",
            "read_only_pref",
            "pinned",
            "color_tag",
            "ssh"};
        ConnectionProfile p;
        skip_ws();
        if (at_end()) return fault("EOF while parsing a value");
        if (peek() != '{') return type_fault("struct ConnectionProfile");
        // The lambda writes straight into `p`. A key that is absent leaves the member at the value
        // it was constructed with, which is how older or shorter records get their defaults.
        auto seen = read_object(names, [&](std::size_t index) -> Parsed<void> {
            switch (index) {
                case 0:
                    return text_into(p.id);
                case 1:
                    return text_into(p.name);
                case 2:
                    return engine_into(p.engine);
                case 3:
                    return optional_text_into(p.host);
                case 4:
                    return port_into(p.port);
                case 5:
                    return optional_text_into(p.socket);
                case 6:
                    return optional_text_into(p.sqlite_path);
                case 7:
                    return optional_text_into(p.database);
                case 8:
                    return optional_text_into(p.username);
                case 9:
                    return optional_choice_into(p.ssl_mode, kSslModeNames);
                case 10:
                    return optional_text_into(p.ssl_root_cert_path);
                case 11:
                    return optional_text_into(p.ssl_client_identity_path);
                case 12:
                    return optional_text_into(p.ssl_client_identity_passphrase_secret_ref);
                case 13:
                    return optional_text_into(p.secret_ref);
                case 14:
                    return bool_into(p.read_only_pref);
                case 15:
                    return bool_into(p.pinned);
                case 16:
                    return optional_text_into(p.color_tag);
                default:
                    return ssh_into(p.ssh);
            }
        });
        if (!seen) return std::unexpected(seen.error());
        // Checks `id`, `name` and `engine` after the whole object was read, since keys may come in
        // any order. The fault therefore points behind the closing brace, and the first missing
        // name in list order is the one reported.
        for (std::size_t required = 0; required < 3; ++required) {
            if (!(*seen)[required]) return fault(fmt::format("missing field `{}`", names[required]));
        }
        return p;
    }

    // Reads the nested SSH record or `null`. `out` is assigned after the object was read
    // completely, so it never holds a half-filled record.
    Parsed<void> ssh_into(std::optional<SshConfig>& out) {
        // As in `read_profile`, the position here is the case number in the switch below. No entry
        // is required: absent ones keep the initial values of SshConfig.
        static constexpr std::array<std::string_view, 9> names = {"enabled",
                                                                  "host",
                                                                  "port",
                                                                  "username",
                                                                  "auth",
                                                                  "password_secret_ref",
                                                                  "passphrase_secret_ref",
                                                                  "private_key_path",
                                                                  "known_hosts_policy"};
        // Handled by hand because `read_value` would return an object empty, with its fields lost.
        // Only four characters are compared: in `nullx` the `x` is left for `read_object`, which
        // reports that it expected a comma or brace.
        if (literal_ahead("null")) {
            pos_ += 4;
            out.reset();
            return {};
        }
        if (peek() != '{') return type_fault("struct SshConfig");
        SshConfig s;
        // `read_object` does not count nesting itself, so the level is added here and taken off
        // after it returns. Containers skipped inside `ssh` thus have one level less available.
        if (++depth_ > kMaxDepth) return fault("recursion limit exceeded");
        auto seen = read_object(names, [&](std::size_t index) -> Parsed<void> {
            switch (index) {
                case 0:
                    return bool_into(s.enabled);
                case 1:
                    return optional_text_into(s.host);
                case 2:
                    return port_into(s.port);
                case 3:
                    return optional_text_into(s.username);
                case 4:
                    return choice_into(s.auth, kSshAuthNames);
                case 5:
                    return optional_text_into(s.password_secret_ref);
                case 6:
                    return optional_text_into(s.passphrase_secret_ref);
                case 7:
                    return optional_text_into(s.private_key_path);
                default:
                    return choice_into(s.known_hosts_policy, kKnownHostsPolicyNames);
            }
        });
        --depth_;
        if (!seen) return std::unexpected(seen.error());
        out = std::move(s);
        return {};
    }

    // Reads an object whose opening brace is next, handing each known key's value to `field` and
    // skipping the others. Answers which fields were present.
    template <std::size_t N, class F>
    Parsed<std::array<bool, N>> read_object(const std::array<std::string_view, N>& names, F&& field) {
        // One flag per known name. It detects duplicates while reading and afterwards tells the
        // caller which fields were there; a field given as `null` counts as present.
        std::array<bool, N> seen{};
        ++pos_;  // the opening brace
        skip_ws();
        if (at_end()) return fault("EOF while parsing an object");
        if (peek() == '}') {
            ++pos_;
            return seen;
        }
        while (true) {
            skip_ws();
            if (at_end()) return fault("EOF while parsing an object");
            if (peek() != '"') return peek_fault("key must be a string");
            ++pos_;
            auto key = read_string_body();
            if (!key) return std::unexpected(key.error());
            // N stands for an unknown key. Such keys are read past, so a file with additional
            // fields still loads, and their repetition is not refused.
            std::size_t index = N;
            for (std::size_t i = 0; i < N; ++i) {
                if (names[i] == *key) index = i;
            }
            if (index < N && seen[index]) return fault(fmt::format("duplicate field `{}`", names[index]));
            skip_ws();
            if (at_end()) return fault("EOF while parsing an object");
            if (peek() != ':') return peek_fault("expected `:`");
            ++pos_;
            // The value's first character must be next when `field` runs: `ssh_into` peeks at
            // once, without skipping whitespace or checking for the end.
            skip_ws();
            if (at_end()) return fault("EOF while parsing a value");
            if (index < N) {
                seen[index] = true;
                if (auto read = field(index); !read) return std::unexpected(read.error());
            } else {
                if (auto skipped = read_value(); !skipped) return std::unexpected(skipped.error());
            }
            skip_ws();
            if (at_end()) return fault("EOF while parsing an object");
            // Consumes the character before judging it, so a plain `fault` already counts the
            // offending character in its position.
            const char c = text_[pos_++];
            if (c == '}') return seen;
            if (c != ',') return fault("expected `,` or `}`");
            skip_ws();
            if (!at_end() && peek() == '}') return fault("trailing comma");
        }
    }

    // ---- typed field values (the value starts at the current position) ----

    template <class T, class F>
    Parsed<void> scalar_into(T& out, F read) {
        // Reads the JSON value first and converts it second. A wrong type or range is thus
        // reported behind the value, while broken syntax is reported where it breaks. `null` gets
        // no special treatment and goes to `read` like any other value.
        auto value = read_value();
        if (!value) return std::unexpected(value.error());
        auto decoded = read(*value);
        if (!decoded) return fault(decoded.error().message);
        out = std::move(*decoded);
        return {};
    }

    // Like `scalar_into`, except that `null` clears the field. An absent key and an explicit
    // `null` therefore end the same for a field that starts out empty.
    template <class T, class F>
    Parsed<void> optional_into(std::optional<T>& out, F read) {
        auto value = read_value();
        if (!value) return std::unexpected(value.error());
        if (value->is_null()) {
            out.reset();
            return {};
        }
        auto decoded = read(*value);
        if (!decoded) return fault(decoded.error().message);
        out = std::move(*decoded);
        return {};
    }

    Parsed<void> text_into(std::string& out) { return scalar_into(out, json_read::read_string); }
    Parsed<void> optional_text_into(std::optional<std::string>& out) {
        return optional_into(out, json_read::read_string);
    }
    Parsed<void> bool_into(bool& out) { return scalar_into(out, json_read::read_bool); }
    // The range check is left to `read_u16`; a missing port stays empty rather than becoming 0.
    Parsed<void> port_into(std::optional<std::uint16_t>& out) {
        return optional_into(out, json_read::read_u16);
    }

    // Looks the text up in `names` and casts the index found to the enum, so the table must list
    // the names in enumerator order. The string check comes first so that a number or list is
    // described as a wrong type, not as an unknown choice.
    template <class E, std::size_t N>
    static json_read::Decoded<E> read_enum(const boost::json::value& v,
                                           const std::array<std::string_view, N>& names) {
        if (!v.is_string()) return std::unexpected(json_read::invalid_type(v, "a string"));
        auto index = json_read::read_choice(v, names);
        if (!index) return std::unexpected(index.error());
        return static_cast<E>(*index);
    }
    template <class E, std::size_t N>
    Parsed<void> choice_into(E& out, const std::array<std::string_view, N>& names) {
        return scalar_into(out, [&](const boost::json::value& v) { return read_enum<E>(v, names); });
    }
    template <class E, std::size_t N>
    Parsed<void> optional_choice_into(std::optional<E>& out, const std::array<std::string_view, N>& names) {
        return optional_into(out, [&](const boost::json::value& v) { return read_enum<E>(v, names); });
    }
    // Engines have a separate table of names for reading. `read_enum` is used just for the index,
    // which `engine_for_read_name` then maps to the kind, so this table is not tied to the
    // enumerator order.
    Parsed<void> engine_into(EngineKind& out) {
        return scalar_into(out, [](const boost::json::value& v) -> json_read::Decoded<EngineKind> {
            auto index = read_enum<std::size_t>(v, kEngineReadNames);
            if (!index) return std::unexpected(index.error());
            return engine_for_read_name(*index);
        });
    }

    // ---- plain JSON ----

    // Any JSON value. Inside containers only the shape matters to callers (they skip it or describe it),
    // so containers come back empty.
    Parsed<boost::json::value> read_value() {
        skip_ws();
        if (at_end()) return fault("EOF while parsing a value");
        const char c = peek();
        switch (c) {
            case '"': {
                ++pos_;
                auto s = read_string_body();
                if (!s) return std::unexpected(s.error());
                return boost::json::value(boost::json::string(*s));
            }
            case '{':
            case '[': {
                // Counts the level before descending. With a limit of 128, the 128th nested
                // container is still read and the 129th is refused.
                if (++depth_ > kMaxDepth) return fault("recursion limit exceeded");
                auto skipped = c == '{' ? skip_object() : skip_array();
                --depth_;
                if (!skipped) return std::unexpected(skipped.error());
                return c == '{' ? boost::json::value(boost::json::object())
                                : boost::json::value(boost::json::array());
            }
            case 't':
                return read_literal("true", boost::json::value(true));
            case 'f':
                return read_literal("false", boost::json::value(false));
            case 'n':
                return read_literal("null", boost::json::value(nullptr));
            default:
                // A leading `+` or `.` is no JSON number and falls through to the fault below.
                if (c == '-' || (c >= '0' && c <= '9')) return read_number();
                return peek_fault("expected value");
        }
    }

    // Walks an object for its syntax alone, with keys and values discarded. Duplicate keys are not
    // looked for here, unlike in `read_object`. `read_value` has already counted the level.
    Parsed<void> skip_object() {
        ++pos_;
        skip_ws();
        if (at_end()) return fault("EOF while parsing an object");
        if (peek() == '}') {
            ++pos_;
            return {};
        }
        while (true) {
            skip_ws();
            if (at_end()) return fault("EOF while parsing an object");
            if (peek() != '"') return peek_fault("key must be a string");
            ++pos_;
            if (auto key = read_string_body(); !key) return std::unexpected(key.error());
            skip_ws();
            if (at_end()) return fault("EOF while parsing an object");
            if (peek() != ':') return peek_fault("expected `:`");
            ++pos_;
            if (auto v = read_value(); !v) return std::unexpected(v.error());
            skip_ws();
            if (at_end()) return fault("EOF while parsing an object");
            const char c = text_[pos_++];
            if (c == '}') return {};
            if (c != ',') return fault("expected `,` or `}`");
            skip_ws();
            if (!at_end() && peek() == '}') return fault("trailing comma");
        }
    }

    // The list counterpart of `skip_object`: elements go through `read_value`, so nested
    // containers are counted and malformed ones report their own fault.
    Parsed<void> skip_array() {
        ++pos_;
        skip_ws();
        if (at_end()) return fault("EOF while parsing a list");
        if (peek() == ']') {
            ++pos_;
            return {};
        }
        while (true) {
            if (auto v = read_value(); !v) return std::unexpected(v.error());
            skip_ws();
            if (at_end()) return fault("EOF while parsing a list");
            const char c = text_[pos_++];
            if (c == ']') return {};
            if (c != ',') return fault("expected `,` or `]`");
            skip_ws();
            if (!at_end() && peek() == ']') return fault("trailing comma");
        }
    }

    // Compares one character at a time so that the fault falls on the first wrong one: for `nul,`
    // that is the comma. A text that ends inside the word is reported as a premature end instead.
    Parsed<boost::json::value> read_literal(std::string_view word, boost::json::value v) {
        for (char expected : word) {
            if (at_end()) return fault("EOF while parsing a value");
            if (text_[pos_] != expected) return peek_fault("expected ident");
            ++pos_;
        }
        return v;
    }

    // Looks without consuming. `substr` shortens at the end of the text, so a short remainder
    // simply compares unequal.
    bool literal_ahead(std::string_view word) const { return text_.substr(pos_, word.size()) == word; }

    // Checks the JSON grammar by hand first, because `from_chars` accepts more, such as leading
    // zeros, and then converts the token found. Whole numbers become signed or unsigned 64-bit
    // values, the rest doubles.
    Parsed<boost::json::value> read_number() {
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        if (at_end()) return fault("EOF while parsing a value");
        if (!is_digit(peek())) return peek_fault("invalid number");
        // A zero may not be followed by another digit: `0` and `0.5` pass, `05` is refused at the
        // `5`.
        if (peek() == '0') {
            ++pos_;
            if (!at_end() && is_digit(peek())) return peek_fault("invalid number");
        } else {
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++pos_;
            if (at_end()) return fault("EOF while parsing a value");
            if (!is_digit(peek())) return peek_fault("invalid number");
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (at_end()) return fault("EOF while parsing a value");
            if (!is_digit(peek())) return peek_fault("invalid number");
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        const std::string_view token = text_.substr(start, pos_ - start);
        // Integers are tried exactly first. One that does not fit falls out of this block and
        // becomes a double: 18446744073709551615 stays an unsigned integer, 18446744073709551616
        // does not.
        if (!is_float) {
            if (negative) {
                std::int64_t i = 0;
                auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), i);
                if (ec == std::errc() && end == token.data() + token.size()) return boost::json::value(i);
            } else {
                std::uint64_t u = 0;
                auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), u);
                if (ec == std::errc() && end == token.data() + token.size()) return boost::json::value(u);
            }
        }
        double d = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
        // Reached by numbers too large even for a double, such as `1e400`.
        if (ec != std::errc() || end != token.data() + token.size()) return fault("number out of range");
        return boost::json::value(d);
    }

    // After the opening quote; consumes the closing one.
    Parsed<std::string> read_string_body() {
        // Alternates between copying a run of ordinary bytes in one go and handling the single
        // byte that ended it. Bytes from 0x80 up are copied unexamined, so the text must be valid
        // UTF-8 beforehand; `load_profiles_at_startup` checks that.
        std::string out;
        while (true) {
            const std::size_t run = pos_;
            while (!at_end()) {
                // Unsigned, because a plain `char` may be signed, and then the bytes of non-ASCII
                // characters would compare below 0x20 and be taken for control characters.
                const auto c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            out.append(text_.substr(run, pos_ - run));
            if (at_end()) return fault("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return out;
            if (c < 0x20) return fault("control character (\\u0000-\\u001F) found while parsing a string");
            if (at_end()) return fault("EOF while parsing a string");
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    auto code = read_hex4();
                    if (!code) return std::unexpected(code.error());
                    char32_t cp = *code;
                    // A low surrogate is valid only as the second half of a pair, and that half is
                    // consumed further down, so one met here stands alone.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fault("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (at_end()) return fault("EOF while parsing a string");
                        if (text_.substr(pos_, 2) != "\\u") return fault("unexpected end of hex escape");
                        pos_ += 2;
                        auto low = read_hex4();
                        if (!low) return std::unexpected(low.error());
                        if (*low < 0xDC00 || *low > 0xDFFF)
                            return fault("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return fault("invalid escape");
            }
        }
    }

    // Reads exactly four hex digits of either case, the cursor being just behind the `u`. For
    // `00e9` the value grows 0, 0, 14, 233.
    Parsed<char32_t> read_hex4() {
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fault("EOF while parsing a string");
            const char c = text_[pos_++];
            int d;
            if (c >= '0' && c <= '9') {
                d = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            } else {
                return fault("invalid escape");
            }
            v = v * 16 + static_cast<char32_t>(d);
        }
        return v;
    }


    // ---- position and faults ----

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    // Must be false before `peek` is called, which reads the byte at the cursor without checking
    // the bounds.
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) ++pos_;
    }

    // For faults whose offending character was already consumed, or that concern the end of the
    // text. Returning `std::unexpected` lets it convert to whichever `Parsed` type the calling
    // step returns.
    std::unexpected<Fault> fault(std::string message) const {
        return std::unexpected(Fault{std::move(message), pos_});
    }
    // A fault at the character not yet consumed.
    std::unexpected<Fault> peek_fault(std::string message) const {
        // Adds the character that was only peeked at, so the position means the same as after
        // consuming it. The minimum keeps it within the text.
        return std::unexpected(Fault{std::move(message), std::min(pos_ + 1, text_.size())});
    }
    // The value ahead has the wrong shape: read it to describe it (a malformed one reports its own fault).
    std::unexpected<Fault> type_fault(std::string_view expected) {
        // On success the cursor stands behind the value, so the fault is placed at the end of the
        // wrong value rather than at its start.
        auto value = read_value();
        if (!value) return std::unexpected(value.error());
        return fault(json_read::invalid_type(*value, expected).message);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    // Containers currently open, as counted by `read_value` and `ssh_into`; compared with
    // `kMaxDepth`.
    int depth_ = 0;
};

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

// ---- writing ----

class PrettyWriter {
  public:
    // Appends to the caller's string, which must outlive the writer. Calls must follow JSON's
    // structure, since nothing checks them: inside an object a `key` precedes each value, and each
    // begin has its end.
    explicit PrettyWriter(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    // Writes the comma and line break due before the entry, then marks that the next value belongs
    // on this line.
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
        // The outermost value has nothing before it, so the text begins without a line break.
        if (depth_ == 0) return;
        if (has_items_) out_.push_back(',');
        newline();
        has_items_ = true;
    }
    void open(char c) {
        value_start();
        out_.push_back(c);
        ++depth_;
        // One flag serves all levels, so it is reset for the container just opened; `close` sets
        // it again for the one around it.
        has_items_ = false;
    }
    void close(char c) {
        // The depth drops before the line break, which aligns the closing bracket with the line
        // that opened the container. An empty container gets no break and stays `[]`.
        --depth_;
        if (has_items_) newline();
        out_.push_back(c);
        // The container just closed is itself an item of the one around it, so what follows there
        // needs a comma.
        has_items_ = true;
    }

    std::string& out_;
    int depth_ = 0;
    bool has_items_ = false;
    bool after_key_ = false;
};

// Key names must match those in `ssh_into`, which skips a name it does not know, and the value
// would then vanish on the next load. Here an empty port is written as `null`, whereas
// `write_profile` omits it; the reader takes both as empty.
void write_ssh(PrettyWriter& w, const SshConfig& s) {
    w.begin_object();
    w.key("enabled");
    w.boolean(s.enabled);
    w.optional_string("host", s.host);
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

// The writing side of `read_profile`, with the same key names. `id`, `name` and `engine` are
// written unconditionally because the reader refuses a record without them. For secrets only the
// reference fields are written.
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

// Works on text alone, without touching a file. The failure carries line and column, which need
// the same `text` the positions were counted in.
Result<std::vector<ConnectionProfile>> load_profiles(std::string_view text) {
    Reader reader(text);
    auto profiles = reader.read_file();
    if (!profiles) return std::unexpected(positioned(text, profiles.error()));
    return std::move(*profiles);
}

// Keeps the order of the list, which is thus the order after the next load. An empty list gives
// `[]`, and no line break is added at the end.
std::string serialize_profiles(const std::vector<ConnectionProfile>& profiles) {
    std::string out;
    PrettyWriter w(out);
    w.begin_array();
    for (const auto& p : profiles) write_profile(w, p);
    w.end_array();
    return out;
}

// Writes the complete list each time; single profiles cannot be updated in the file.
Status save_profiles(const std::filesystem::path& connections_path,
                     const std::vector<ConnectionProfile>& profiles) {
    return write_file_atomic(connections_path, serialize_profiles(profiles));
}

// Reads the file in stages, each with its own failure: reading, encoding, then content. Failures
// are returned rather than replaced by an empty list, which a later save would write over the
// file.
Result<std::vector<ConnectionProfile>> load_profiles_at_startup(
    const std::filesystem::path& connections_path) {
    struct stat st {};
    // A path that `stat` cannot find gives an empty list, not an error. An existing file of zero
    // bytes is different: it goes on to the reader and fails as a premature end.
    if (::stat(connections_path.c_str(), &st) != 0) return std::vector<ConnectionProfile>{};
    auto text = read_whole_file(connections_path);
    if (!text) return std::unexpected(text.error());
    // Must come before parsing, because Reader copies string bytes without checking their
    // encoding.
    if (!is_valid_utf8(*text)) return std::unexpected(io_failure("stream did not contain valid UTF-8"));
    return load_profiles(*text);
}

// ---------------------------------------------------------------------------------------------------

ProfileStore::ProfileStore(std::filesystem::path connections_path, std::vector<ConnectionProfile> profiles)
    : connections_path_(std::move(connections_path)), profiles_(std::move(profiles)) {}

// Returns a copy, made while the lock is held, so the caller can use it while other threads change
// the store.
std::vector<ConnectionProfile> ProfileStore::list() const {
    std::lock_guard lock(mutex_);
    return profiles_;
}

// Returns a copy of the first entry with this id. It may be outdated once the lock is released; a
// caller that reads, decides and writes back needs `lock_profile` around the whole sequence.
std::optional<ConnectionProfile> ProfileStore::get_profile(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& p : profiles_) {
        if (p.id == id) return p;
    }
    return std::nullopt;
}

// Replaces the profile with the same id at its place in the list, or appends a new one. `mutex_`
// stays held during the file write; otherwise two callers could start from the same list, and the
// later save would drop the earlier change.
Result<ConnectionProfile> ProfileStore::upsert_profile(const ConnectionProfile& profile) {
    std::lock_guard lock(mutex_);
    // The change is made on a copy and adopted only after the save, so when the save fails, list
    // and file both lack it.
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

// Removes the profile and returns it with its former index, which is what `insert_profile` needs
// to undo the removal. An unknown id is not an error: the result is empty, though the unchanged
// list is still saved.
Result<std::optional<RemovedProfile>> ProfileStore::remove_profile(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto next = profiles_;
    std::optional<RemovedProfile> removed;
    auto found = std::find_if(next.begin(), next.end(), [&](const auto& p) { return p.id == id; });
    if (found != next.end()) {
        // Moves out of the copy `next`, not out of `profiles_`, so a failed save still leaves the
        // stored profile intact. The index has to be taken before `erase` invalidates the
        // iterator.
        removed = RemovedProfile{std::move(*found), static_cast<std::size_t>(found - next.begin())};
        next.erase(found);
    }
    if (auto saved = save_profiles(connections_path_, next); !saved) return std::unexpected(saved.error());
    profiles_ = std::move(next);
    return removed;
}

// Puts a removed profile back where it was. It does not look for the id, so the caller must know
// that the list does not hold it.
Status ProfileStore::insert_profile(std::size_t position, const ConnectionProfile& profile) {
    std::lock_guard lock(mutex_);
    auto next = profiles_;
    // The list may have become shorter since the index was taken, so it is limited to the end:
    // index 5 in a list of three inserts at 3.
    next.insert(next.begin() + static_cast<std::ptrdiff_t>(std::min(position, next.size())), profile);
    if (auto saved = save_profiles(connections_path_, next); !saved) return std::unexpected(saved.error());
    profiles_ = std::move(next);
    return {};
}

// The lock of one profile id, shared by the commands that hold or await it. It exists in the map
// only while `users` is above zero, so the map does not grow with the ids used over time.
struct ProfileStore::ProfileLock::Entry {
    std::mutex mutex;
    // Commands holding or waiting for `mutex`; guarded by the store's `profile_locks_mutex_`.
    std::size_t users = 0;
};

ProfileStore::ProfileLock::ProfileLock(ProfileStore& store, std::string id, std::shared_ptr<Entry> entry)
    : store_(&store), id_(std::move(id)), entry_(std::move(entry)) {
    // Blocks until the previous holder of this id is done. The entry was already counted in
    // `lock_profile`, so it cannot leave the map during the wait.
    entry_->mutex.lock();
}

// Moving takes the entry along and leaves the source's pointer null, which its destructor takes as
// nothing to release. Unlocking and the count thus happen once per lock.
ProfileStore::ProfileLock::ProfileLock(ProfileLock&& other) noexcept
    : store_(other.store_), id_(std::move(other.id_)), entry_(std::move(other.entry_)) {}

ProfileStore::ProfileLock::~ProfileLock() {
    if (!entry_) return;
    // Lets the next waiter go on before the map is touched. `entry_` still shares ownership, so
    // the mutex outlives its removal from the map below.
    entry_->mutex.unlock();
    std::lock_guard lock(store_->profile_locks_mutex_);
    // The last user removes the entry. With others waiting the count stays above zero, and they go
    // on sharing this mutex; erasing it early would give a newcomer a second mutex for the same
    // id.
    if (--entry_->users == 0) store_->profile_locks_.erase(id_);
}

// Serialises the commands on one id while those on other ids proceed. It is separate from
// `mutex_`, so the store's methods can be called while it is held. Taking it twice for the same id
// on one thread is not allowed, as the underlying `std::mutex` is not recursive.
ProfileStore::ProfileLock ProfileStore::lock_profile(std::string_view id) {
    std::shared_ptr<ProfileLock::Entry> entry;
    {
        std::lock_guard lock(profile_locks_mutex_);
        auto found = profile_locks_.find(id);
        if (found == profile_locks_.end())
            found = profile_locks_.emplace(std::string(id), std::make_shared<ProfileLock::Entry>()).first;
        entry = found->second;
        // Counted under the same lock as the lookup; otherwise the last holder could erase the
        // entry between finding it and waiting on it.
        ++entry->users;
    }
    // The waiting happens here, after `profile_locks_mutex_` was released, so a long wait on one
    // id does not hold up commands on others.
    return ProfileLock(*this, std::string(id), std::move(entry));
}

// ---------------------------------------------------------------------------------------------------

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    // Text made up of whitespace counts as absent, so callers have a single empty case to handle.
    if (!text) return std::nullopt;
    const auto trimmed = trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

SslMode default_ssl_mode(const std::optional<std::string>& host) {
    const auto trimmed = trimmed_or_none(host);
    return is_loopback_host(trimmed ? *trimmed : "127.0.0.1") ? SslMode::prefer : SslMode::require;
}

// Decides from the text alone, without a name lookup, so a name that merely resolves to this
// machine is not recognised. An empty host is not loopback here; `default_ssl_mode` substitutes
// its own default before asking.
bool is_loopback_host(std::string_view host) {
    std::string_view h = trim_unicode(host);
    if (equals_ignore_ascii_case(h, "localhost")) return true;
    if (h.empty()) return false;
    // IPv6 addresses may be given in brackets, which `inet_pton` does not accept: `[::1]` becomes
    // `::1`. The name `localhost` was compared before this, so it does not count in brackets.
    if (h.size() > 1 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // inet_pton needs a terminated text, and one with a NUL inside is no address.
    if (h.find('\0') != std::string_view::npos) return false;
    const std::string text(h);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    // IPv6 has the single loopback address `::1`, hence the comparison of all 16 bytes. An IPv4
    // loopback address in mapped form does not match.
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

// Ignores case and surrounding whitespace and returns the table's spelling, so callers should
// store the result and not their input. An unknown tag gives nothing. Entries of `kColorTags` must
// be lower case to be found.
std::optional<std::string> check_color_tag(std::string_view text) {
    const std::string lowered = ascii_lowercase(trim_unicode(text));
    for (auto tag : kColorTags) {
        if (lowered == tag) return std::string(tag);
    }
    return std::nullopt;
}

namespace {

// `stat` follows symbolic links, so a link to a regular file counts. A directory or a path that
// cannot be reached does not.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// A blank path is a success with no value, meaning that none is set. Otherwise the trimmed path is
// returned, the same text that was checked, and that is what callers should keep.
Result<std::optional<std::string>> check_root_cert_file(const std::optional<std::string>& path) {
    auto trimmed = trimmed_or_none(path);
    if (!trimmed) return std::optional<std::string>{};
    if (!is_regular_file(*trimmed)) {
        return fail(ErrorCode::Connect,
                    fmt::format("{} is not a readable file: {}", "ssl_root_cert_path", *trimmed));
    }
    return trimmed;
}

// Same treatment of blank and trimmed paths as `check_root_cert_file`, plus a test of the
// extension. The format is judged by the name alone; the file is not opened here.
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
        // Takes what follows the last dot: `client.P12` gives `P12`, lowered below to `p12`, while
        // `client.p12.bak` gives `bak` and is refused. A dot in first place starts a hidden file's
        // name, not an extension, so a file called just `.p12` is refused too.
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0) extension = name.substr(dot + 1);
    }
    extension = ascii_lowercase(extension);
    if (extension != "p12" && extension != "pfx") {
        return fail(ErrorCode::Connect, "ssl_client_identity_path must be a PKCS#12 file (.p12 or .pfx)");
    }
    return trimmed;
}

}  // namespace vennart
