/*
 * Finds a repeated key by running Boost.JSON's event parser over the raw text, without building a
 * value. The handler keeps a stack with one entry per open object, pushed and popped as objects
 * begin and end, and each entry holds the keys seen so far and the one being read. A key that is
 * already in the innermost entry ends the parse, and the path to it is put together from the
 * stack.
 */
#include "core/model/json_duplicates.hpp"

#include <set>

#include <fmt/format.h>
#include <boost/json/basic_parser_impl.hpp>

namespace vennart::json_read {

DecodeError duplicate_field(std::string_view name) {
    return {fmt::format("duplicate field `{}`", name)};
}

namespace {

// Parser events that note the keys of each open object and stop at the first one given twice.
class DuplicateKeyFinder {
  public:
    // Converted to std::size_t, -1 is the largest value, so these four limits do not cut a parse
    // short.
    static constexpr std::size_t max_array_size = -1;
    static constexpr std::size_t max_object_size = -1;
    static constexpr std::size_t max_string_size = -1;
    static constexpr std::size_t max_key_size = -1;

    // Filled at the first duplicate and otherwise left empty; this, not the parser's error code,
    // is the answer.
    std::optional<std::vector<std::string>> found;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_array_begin(boost::system::error_code&) { return true; }
    bool on_array_end(std::size_t, boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code&) {
        objects_.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, boost::system::error_code&) {
        objects_.pop_back();
        return true;
    }
    bool on_string_part(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_string(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
    // The parser may deliver a long or escaped key in pieces. They gather in `key_` until on_key
    // brings the last one, so the comparison sees the whole unescaped key.
    bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
        key_.append(s.data(), s.size());
        Object& object = objects_.back();
        // Each object has its own set, so the same key in a parent and its child, or in two
        // sibling objects, is no duplicate.
        if (!object.keys.insert(key_).second) {
            std::vector<std::string> path;
            // The outer objects contribute the key whose value is open, and the innermost one
            // contributes the repeated key instead. For {"a":{"b":1,"b":2}} two objects are open
            // at the second "b", so the loop adds "a" and the path is "a", "b".
            for (std::size_t i = 0; i + 1 < objects_.size(); ++i) path.push_back(objects_[i].current);
            path.push_back(std::move(key_));
            found = std::move(path);
            // Boost.JSON expects an error code to be set when a handler returns false; the
            // particular code does not matter, since find_duplicate_key never looks at it.
            ec = boost::json::error::syntax;
            return false;
        }
        object.current = std::move(key_);
        // A moved-from string has unspecified contents, so it is cleared before the next key is
        // appended to it.
        key_.clear();
        return true;
    }
    bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_uint64(std::uint64_t, boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_double(double, boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_bool(bool, boost::system::error_code&) { return true; }
    bool on_null(boost::system::error_code&) { return true; }
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

  private:
    struct Object {
        std::set<std::string, std::less<>> keys;
        // The key whose value is being read.
        std::string current;
    };
    std::vector<Object> objects_;
    std::string key_;
};

}  // namespace

std::optional<std::vector<std::string>> find_duplicate_key(std::string_view text) {
    boost::json::basic_parser<DuplicateKeyFinder> parser(boost::json::parse_options{});
    boost::system::error_code ec;
    // `false` says that no more text follows. A parse error is left to whoever parses the text for
    // its value; a duplicate met before the error is still reported.
    parser.write_some(false, text.data(), text.size(), ec);
    return std::move(parser.handler().found);
}

}  // namespace vennart::json_read
