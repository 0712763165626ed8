// Cutting an SQL script into statements the way the target database reads it, and the leading words of a
// statement. The splitter is incremental: it is fed the script piece by piece and holds only the statement
// it is inside, so a dump of any size is split with memory that follows its longest statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/app_error.hpp"

namespace vennart {

// The lexical rules a script is read with: each engine's dialect names its own, and a script whose engine
// is not known is read with the rules they all share.
enum class ScriptRules : std::uint8_t { generic, postgres, mysql, sqlite };

struct ScriptStatement {
    // Trimmed, line comments cut out, block comments kept; never empty.
    std::string text;
    // Byte offset in the input just after the statement's delimiter, or the input's length for a last
    // statement without one.
    std::size_t end = 0;
    bool operator==(const ScriptStatement&) const = default;
};

// One lexical piece of a text as the splitter reads it: a run of code, a quoted run (strings, quoted
// names, dollar-quoted bodies, SQLite's bracketed names), a comment, or a statement delimiter.
struct SqlPiece {
    enum class Kind : std::uint8_t { code, quoted, comment, delimiter };
    Kind kind = Kind::code;
    // Input offsets.
    std::size_t begin = 0;
    std::size_t end = 0;
    // A quoted run or block comment that the text ends inside.
    bool open = false;
    bool operator==(const SqlPiece&) const = default;
};

class SqlScriptSplitter {
  public:
    // `backslash_escapes`: MySQL reads a backslash inside a string as an escape unless the session's
    // sql_mode holds NO_BACKSLASH_ESCAPES; the other dialects ignore it.
    explicit SqlScriptSplitter(ScriptRules dialect, bool backslash_escapes = true)
        : dialect_(dialect), backslash_escapes_(backslash_escapes) {}

    void feed(std::string_view bytes);
    // The input has ended: the last statement, with or without a delimiter, becomes ready.
    void finish();
    // The next ready statement, in input order.
    std::optional<ScriptStatement> next();
    // Bytes held past the last point the scan could settle on: a statement, string or comment longer than
    // what was fed so far. Feeding at least this many more keeps the rescans of a long construct linear.
    std::size_t unsettled() const { return buf_.size() - pos_; }

  private:
    enum class Step : std::uint8_t { done, more };

    friend std::vector<SqlPiece> sql_pieces(std::string_view text, ScriptRules dialect,
                                            bool backslash_escapes);

    void scan();
    Step step();
    Step step_piece();
    Step quoted_run(std::size_t at, char quote);
    Step line_comment(std::size_t at);
    Step block_comment(std::size_t at);
    Step dollar_quote(std::size_t at);
    Step delimiter_line(std::size_t at, bool& taken);
    void end_statement(std::size_t at);
    bool inside_trigger_body(std::size_t at) const;
    void emit(std::string text, std::size_t end);
    bool at_text_start(std::size_t at) const { return base_ + at == text_start_; }
    // The byte before `at`, or none at the start of the text.
    std::optional<unsigned char> byte_before(std::size_t at) const;
    std::string statement_so_far(std::size_t at) const;

    ScriptRules dialect_;
    bool backslash_escapes_ = true;
    // When set, each piece the scan settles is added here (`piece_` and `piece_open_` say what it was).
    std::vector<SqlPiece>* pieces_ = nullptr;
    SqlPiece::Kind piece_ = SqlPiece::Kind::code;
    bool piece_open_ = false;
    std::string buf_;
    // Input offset of buf_[0].
    std::size_t base_ = 0;
    // Input offset where scanning began (3 after a byte-order mark).
    std::size_t text_start_ = 0;
    bool started_ = false;
    bool ended_ = false;
    std::size_t pos_ = 0;
    std::size_t piece_start_ = 0;
    std::string collected_;
    bool has_content_ = false;
    std::string delimiter_ = ";";
    std::deque<ScriptStatement> ready_;
};

std::vector<ScriptStatement> split_sql_script(std::string_view text, ScriptRules dialect);

// The whole text cut into its lexical pieces, in order, adjacent code runs joined.
std::vector<SqlPiece> sql_pieces(std::string_view text, ScriptRules dialect, bool backslash_escapes = true);

// Lower-cased words; a quoted or bracketed run is the one word "'"; comments and punctuation are skipped.
std::vector<std::string> statement_words(std::string_view text);

// BEGIN, START, COMMIT, END, ROLLBACK, SAVEPOINT or RELEASE as the first word after leading block comments.
bool is_transaction_control_statement(std::string_view text);

}  // namespace vennart
