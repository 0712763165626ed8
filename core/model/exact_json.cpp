/*
 * Parses JSON into a tree that keeps number text, and writes such trees back. ExactJsonParser
 * feeds bytes to Boost's basic_parser, whose events reach Builder; it stacks the open containers
 * and hangs each finished value on the innermost one, or stores it as the result. For each value
 * the order is write or write_some, finish, release, then reset before the next one.
 * append_exact_json walks the tree recursively.
 */
#include "core/model/exact_json.hpp"

#include <algorithm>
#include <optional>

#include <boost/json/basic_parser_impl.hpp>

#include "core/model/json_write.hpp"

namespace vennart {

namespace {

using boost::json::string_view;
using boost::system::error_code;

// Builds the tree from the parser's events; numbers from the text the parser hands over with them.
struct Builder {
    // Boost's basic_parser reads these four limits from its handler; the largest std::size_t means
    // that no length is refused here.
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

    // The arrays and objects still open, innermost last, and the member names waiting for their values.
    std::vector<ExactJson> open;
    std::vector<std::string> names;
    // Text of the key, string or number being read. One buffer is enough because such tokens never
    // overlap, but each must leave it empty for the next.
    std::string part;
    std::optional<ExactJson> result;

    void clear() {
        open.clear();
        names.clear();
        part.clear();
        result.reset();
    }

    bool put(ExactJson value) {
        if (open.empty()) {
            result = std::move(value);
            return true;
        }
        ExactJson& into = open.back();
        if (into.kind == ExactJson::Kind::array) {
            into.items.push_back(std::move(value));
        } else {
            // The innermost name belongs to this value. For {"a":{"b":1}}, `names` holds a and b
            // when 1 arrives; b is taken, and a is on top again when the inner object closes.
            into.members.emplace_back(std::move(names.back()), std::move(value));
            names.pop_back();
        }
        return true;
    }

    static ExactJson of(ExactJson::Kind kind) {
        ExactJson value;
        value.kind = kind;
        return value;
    }

    // `last` is only the final piece: a number split into 12 and 34 arrives as a part and an end,
    // and joins to 1234. The clear is needed because a moved-from string has no guaranteed
    // content.
    ExactJson with_text(ExactJson::Kind kind, string_view last) {
        ExactJson value = of(kind);
        part.append(last.data(), last.size());
        value.text = std::move(part);
        part.clear();
        return value;
    }

    bool close() {
        // Taken off the stack before put, which would otherwise add the container to itself
        // instead of to its parent.
        ExactJson value = std::move(open.back());
        open.pop_back();
        return put(std::move(value));
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) {
        open.push_back(of(ExactJson::Kind::object));
        return true;
    }
    bool on_object_end(std::size_t, error_code&) { return close(); }
    bool on_array_begin(error_code&) {
        open.push_back(of(ExactJson::Kind::array));
        return true;
    }
    bool on_array_end(std::size_t, error_code&) { return close(); }
    bool on_key_part(string_view s, std::size_t, error_code&) {
        part.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        part.append(s.data(), s.size());
        names.push_back(std::move(part));
        part.clear();
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        part.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) {
        return put(with_text(ExactJson::Kind::string, s));
    }
    bool on_number_part(string_view s, error_code&) {
        part.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t, string_view s, error_code&) {
        return put(with_text(ExactJson::Kind::number, s));
    }
    bool on_uint64(std::uint64_t, string_view s, error_code&) {
        return put(with_text(ExactJson::Kind::number, s));
    }
    // The converted number is ignored, as in the integer events, so 0.10 keeps its last zero.
    bool on_double(double, string_view s, error_code&) { return put(with_text(ExactJson::Kind::number, s)); }
    bool on_bool(bool b, error_code&) {
        ExactJson value = of(ExactJson::Kind::boolean);
        value.flag = b;
        return put(std::move(value));
    }
    bool on_null(error_code&) { return put(of(ExactJson::Kind::null)); }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }
};

void indent(std::string& out, bool pretty, int depth) {
    if (!pretty) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace

struct ExactJsonParser::Impl {
    boost::json::basic_parser<Builder> parser{boost::json::parse_options{}};
};

// These members are defined here, where Impl is complete, because unique_ptr needs the full type
// to destroy it. A moved-from parser has no Impl and may only be destroyed or assigned to.
ExactJsonParser::ExactJsonParser() : impl_(std::make_unique<Impl>()) {}
ExactJsonParser::ExactJsonParser(ExactJsonParser&&) noexcept = default;
ExactJsonParser& ExactJsonParser::operator=(ExactJsonParser&&) noexcept = default;
ExactJsonParser::~ExactJsonParser() = default;

std::size_t ExactJsonParser::write_some(const char* data, std::size_t size, error_code& ec) {
    // `true` says that more input may follow, so a number at the end of `data` stays open until
    // more bytes or finish: 12 may still become 123.
    return impl_->parser.write_some(true, data, size, ec);
}

void ExactJsonParser::write(const char* data, std::size_t size, error_code& ec) {
    const std::size_t used = write_some(data, size, ec);
    // Bytes left after a complete value, such as the 2 in `1 2`, are an error here; write_some
    // leaves them to the caller.
    if (!ec && used < size) ec = boost::json::error::extra_data;
}

void ExactJsonParser::finish(error_code& ec) {
    if (impl_->parser.done()) return;
    // An empty final write tells the parser that nothing follows: a pending 12 becomes complete,
    // while an unclosed [1 sets `ec`.
    impl_->parser.write_some(false, nullptr, 0, ec);
}

bool ExactJsonParser::done() const {
    return impl_->parser.done();
}

ExactJson ExactJsonParser::release() {
    auto& result = impl_->parser.handler().result;
    // Gives the value away once; before a value is complete, or on a second call, the answer is a
    // null that looks like a parsed one.
    ExactJson value = result ? std::move(*result) : ExactJson{};
    result.reset();
    return value;
}

void ExactJsonParser::reset() {
    impl_->parser.reset();
    // The parser's own reset leaves the handler alone; containers left open by a broken-off text
    // would otherwise take in the next value.
    impl_->parser.handler().clear();
}

ExactJson parse_exact_json(std::string_view text, error_code& ec) {
    ExactJsonParser parser;
    parser.write(text.data(), text.size(), ec);
    if (!ec) parser.finish(ec);
    // A failure also answers null, so only `ec` tells it from the text `null`.
    return ec ? ExactJson{} : parser.release();
}

void append_exact_json(std::string& out, const ExactJson& value, bool pretty, int depth) {
    switch (value.kind) {
        case ExactJson::Kind::null:
            out += "null";
            return;
        case ExactJson::Kind::boolean:
            out += value.flag ? "true" : "false";
            return;
        case ExactJson::Kind::number:
            // Appended without checks or escapes, so a number built by hand must already hold
            // valid JSON number text.
            out += value.text;
            return;
        case ExactJson::Kind::string:
            append_json_string(out, value.text);
            return;
        case ExactJson::Kind::array: {
            if (value.items.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                if (i > 0) out.push_back(',');
                indent(out, pretty, depth + 1);
                append_exact_json(out, value.items[i], pretty, depth + 1);
            }
            indent(out, pretty, depth);
            out.push_back(']');
            return;
        }
        case ExactJson::Kind::object: {
            std::vector<const std::pair<std::string, ExactJson>*> members;
            for (const auto& member : value.members) members.push_back(&member);
            // Stability keeps equal names in written order, so the loop below ends on the last
            // one: b:1, a:2, b:3 sorts to a:2, b:1, b:3 and leaves a:2, b:3.
            std::ranges::stable_sort(members,
                                     [](const auto* a, const auto* b) { return a->first < b->first; });
            // A repeated name keeps its last value, as a parsed object does.
            std::vector<const std::pair<std::string, ExactJson>*> kept;
            for (const auto* member : members) {
                if (!kept.empty() && kept.back()->first == member->first) {
                    kept.back() = member;
                } else {
                    kept.push_back(member);
                }
            }
            if (kept.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            for (std::size_t i = 0; i < kept.size(); ++i) {
                if (i > 0) out.push_back(',');
                indent(out, pretty, depth + 1);
                append_json_string(out, kept[i]->first);
                out += pretty ? ": " : ":";
                append_exact_json(out, kept[i]->second, pretty, depth + 1);
            }
            indent(out, pretty, depth);
            out.push_back('}');
            return;
        }
    }
}

}  // namespace vennart
