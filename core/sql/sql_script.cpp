/*
 * Splits a script into statements while it is still arriving. `feed` appends bytes to a buffer and
 * `scan` walks it piece by piece: a quoted run, a comment, a delimiter or a single byte of code. A
 * piece that cannot be decided yet is left where it starts and read again after the next `feed`;
 * `finish` lifts that wait and turns what remains into the last statement. Completed statements
 * queue up for `next`. The same walk, with a list attached, gives `sql_pieces` its pieces.
 * `statement_words` is a simpler reader of its own, used to recognise trigger bodies.
 */
#include "core/sql/sql_script.hpp"

#include <algorithm>
#include <array>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// Bytes kept before the current piece, for the rules that look back at the byte before a quote.
constexpr std::size_t kHistory = 2;
constexpr std::size_t kTriggerHeadBytes = 512;

// The same five bytes that `step_piece` passes over without counting them as content.
bool is_space(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_ascii_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Letters, digits, "_" and any non-ASCII byte.
bool is_word_byte(unsigned char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c >= 0x80;
}

bool starts_with_ignore_case(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && equals_ignore_ascii_case(text.substr(0, word.size()), word);
}

std::string_view trim_leading_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(i);
}

// The cut moved back to the start of the character it falls inside.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace

void SqlScriptSplitter::feed(std::string_view bytes) {
    if (ended_ || bytes.empty()) return;
    // Drop what no statement needs any more, keeping a little history for the look-back rules.
    const std::size_t drop = piece_start_ > kHistory ? piece_start_ - kHistory : 0;
    // Erasing moves the rest of the buffer down, so it waits until at least half can go. With 1000
    // bytes to drop, a buffer of 1500 is trimmed and one of 3000 is not.
    if (drop > 0 && drop * 2 >= buf_.size()) {
        buf_.erase(0, drop);
        // `base_` is the offset of the buffer's first byte in the whole input. It grows by what
        // the positions lose, so sums such as `base_ + pos_` stay the same.
        base_ += drop;
        pos_ -= drop;
        piece_start_ -= drop;
    }
    buf_.append(bytes);
    scan();
}

void SqlScriptSplitter::finish() {
    if (ended_) return;
    // Set before the scan, so that the rules waiting for more bytes now decide with what is there
    // and an unclosed quote or comment runs to the end.
    ended_ = true;
    scan();
    const std::string text(trim_unicode(collected_ + buf_.substr(piece_start_)));
    if (has_content_ && !text.empty()) emit(text, base_ + buf_.size());
    collected_.clear();
    piece_start_ = pos_ = buf_.size();
    has_content_ = false;
}

// An empty answer means that nothing is ready at the moment; a later `feed` or `finish` may still
// add statements.
std::optional<ScriptStatement> SqlScriptSplitter::next() {
    if (ready_.empty()) return std::nullopt;
    ScriptStatement statement = std::move(ready_.front());
    ready_.pop_front();
    return statement;
}

void SqlScriptSplitter::emit(std::string text, std::size_t end) {
    ready_.push_back(ScriptStatement{std::move(text), end});
}

// The look-back for an E before an apostrophe reads two bytes back, which is why `feed` keeps that
// much in front of the current piece.
std::optional<unsigned char> SqlScriptSplitter::byte_before(std::size_t at) const {
    if (at_text_start(at) || at == 0) return std::nullopt;
    return static_cast<unsigned char>(buf_[at - 1]);
}

// `collected_` holds the parts in front of line comments already cut out, and the buffer from
// `piece_start_` on holds the part since the last cut.
std::string SqlScriptSplitter::statement_so_far(std::size_t at) const {
    return collected_ + buf_.substr(piece_start_, at - piece_start_);
}

void SqlScriptSplitter::scan() {
    if (!started_) {
        // A byte order mark may arrive split over several feeds, so nothing is read before three
        // bytes are there or the input has ended.
        if (buf_.size() < 3 && !ended_) return;
        started_ = true;
        if (buf_.size() >= 3 && buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            text_start_ = 3;
            pos_ = piece_start_ = 3;
        }
    }
    while (pos_ < buf_.size()) {
        // `pos_` still stands at the start of the undecided piece, so the next `feed` reads that
        // piece again from its first byte.
        if (step() == Step::more) return;
    }
}

SqlScriptSplitter::Step SqlScriptSplitter::step() {
    const std::size_t at = pos_;
    // Code is the default; the rules in `step_piece` overwrite it when they recognise something
    // else.
    piece_ = SqlPiece::Kind::code;
    piece_open_ = false;
    const Step done = step_piece();
    if (pieces_ != nullptr && done == Step::done && pos_ > at) {
        const std::size_t begin = base_ + at;
        const std::size_t end = base_ + pos_;
        // Code advances a byte at a time, so neighbouring bytes are joined into one piece. Without
        // this the keyword check on fragments would see SELECT as six words of one letter.
        if (piece_ == SqlPiece::Kind::code && !pieces_->empty() && pieces_->back().kind == piece_ &&
            pieces_->back().end == begin) {
            pieces_->back().end = end;
        } else {
            pieces_->push_back(SqlPiece{piece_, begin, end, piece_open_});
        }
    }
    return done;
}

SqlScriptSplitter::Step SqlScriptSplitter::step_piece() {
    const std::size_t at = pos_;
    const std::size_t left = buf_.size() - at;
    const auto c = static_cast<unsigned char>(buf_[at]);

    if (dialect_ == ScriptRules::mysql && !has_content_ && (c == 'd' || c == 'D')) {
        bool taken = false;
        if (delimiter_line(at, taken) == Step::more) return Step::more;
        if (taken) return Step::done;
    }

    // The buffer may end in the middle of a longer delimiter: with "$$" set, a single "$" at the
    // end has to wait for the next byte.
    if (left < delimiter_.size() && !ended_ &&
        std::string_view(delimiter_).starts_with(std::string_view(buf_).substr(at))) {
        return Step::more;
    }
    // Quoted runs and comments are consumed whole, so a delimiter inside them does not get here.
    // One that starts a piece wins over the rules below.
    if (std::string_view(buf_).substr(at).starts_with(delimiter_)) {
        end_statement(at);
        return Step::done;
    }

    const auto next_byte = [&](std::size_t offset) -> std::optional<unsigned char> {
        if (at + offset < buf_.size()) return static_cast<unsigned char>(buf_[at + offset]);
        return std::nullopt;
    };
    // A rule that looks ahead past what was fed waits for more, unless the input has ended.
    const bool can_look = at + 1 < buf_.size() || ended_;

    switch (c) {
        case '\t':
        case '\n':
        case '\f':
        case '\r':
        case ' ':
            // `has_content_` is left alone, so blank text between two delimiters makes no
            // statement.
            ++pos_;
            return Step::done;
        case '"':
        case '`':
        case '\'':
            has_content_ = true;
            return quoted_run(at, static_cast<char>(c));
        case '#':
            if (dialect_ == ScriptRules::mysql) return line_comment(at);
            break;
        case '-': {
            if (!can_look) return Step::more;
            if (next_byte(1) != '-') break;
            if (dialect_ == ScriptRules::mysql) {
                if (at + 2 >= buf_.size() && !ended_) return Step::more;
                const auto after = next_byte(2);
                // MySQL takes "--" as a comment only before a space, a control character or the
                // end: 5--3 is 5 minus -3.
                if (after && !(*after == ' ' || *after < 0x20 || *after == 0x7F)) break;
            }
            return line_comment(at);
        }
        case '/':
            if (!can_look) return Step::more;
            if (next_byte(1) == '*') return block_comment(at);
            break;
        case '$':
            if (dialect_ == ScriptRules::postgres) return dollar_quote(at);
            break;
        case '\\':
            // A psql meta-command line (pg_dump writes \restrict and \unrestrict around a dump) is for the
            // terminal client, not the server: cut out like a comment when it starts a statement's line.
            if (dialect_ == ScriptRules::postgres && !has_content_ &&
                (!byte_before(at) || *byte_before(at) == '\n')) {
                piece_ = SqlPiece::Kind::comment;
                return line_comment(at);
            }
            break;
        case '[':
            if (dialect_ == ScriptRules::sqlite) {
                has_content_ = true;
                piece_ = SqlPiece::Kind::quoted;
                // There is no doubling inside brackets: the first "]" closes the name.
                const std::size_t close = buf_.find(']', at + 1);
                if (close == std::string::npos) {
                    if (!ended_) return Step::more;
                    piece_open_ = true;
                    pos_ = buf_.size();
                } else {
                    pos_ = close + 1;
                }
                return Step::done;
            }
            break;
        default:
            break;
    }
    // Whatever no rule took is one byte of content. A multibyte character passes through here byte
    // by byte.
    has_content_ = true;
    ++pos_;
    return Step::done;
}

SqlScriptSplitter::Step SqlScriptSplitter::delimiter_line(std::size_t at, bool& taken) {
    constexpr std::string_view word = "delimiter";
    const std::size_t left = buf_.size() - at;
    // Eleven bytes are the nine letters, a blank and at least one byte of the new delimiter. With
    // less at the end of the input, the text is read as ordinary code.
    if (left < 11 && !ended_) return Step::more;
    if (left < 11 || !starts_with_ignore_case(std::string_view(buf_).substr(at), word)) return Step::done;
    const char after = buf_[at + word.size()];
    if (after != ' ' && after != '\t') return Step::done;
    // The word has to start the text or follow white space, so it is not taken directly behind a
    // delimiter, as in ";delimiter x".
    if (const auto before = byte_before(at); before && !is_space(*before)) return Step::done;
    std::size_t line_end = buf_.find('\n', at);
    if (line_end == std::string::npos) {
        if (!ended_) return Step::more;
        line_end = buf_.size();
    }
    const std::string_view rest =
        trim_unicode(std::string_view(buf_).substr(at + word.size(), line_end - at - word.size()));
    // An empty delimiter would match at every position without moving `pos_`, and the scan would
    // not end, so a line without one keeps the old delimiter.
    if (!rest.empty()) delimiter_ = std::string(rest);
    piece_ = SqlPiece::Kind::delimiter;
    collected_.clear();
    // Starts the next statement at the line break, so the line itself is not sent to the server.
    pos_ = piece_start_ = line_end;
    taken = true;
    return Step::done;
}

SqlScriptSplitter::Step SqlScriptSplitter::quoted_run(std::size_t at, char quote) {
    piece_ = SqlPiece::Kind::quoted;
    bool backslash = false;
    if (dialect_ == ScriptRules::mysql) {
        backslash = backslash_escapes_ && (quote == '\'' || quote == '"');
    } else if (dialect_ == ScriptRules::postgres && quote == '\'' && at > 0 && !at_text_start(at)) {
        const char e = buf_[at - 1];
        if (e == 'E' || e == 'e') {
            const auto before = byte_before(at - 1);
            backslash = !before || !is_word_byte(*before);
        }
    }
    std::size_t i = at + 1;
    while (true) {
        if (i >= buf_.size()) {
            if (!ended_) return Step::more;
            piece_open_ = true;
            pos_ = buf_.size();
            return Step::done;
        }
        const char b = buf_[i];
        if (backslash && b == '\\') {
            // The escaped byte may be the closing quote, so it has to be there before both are
            // skipped.
            if (i + 1 >= buf_.size() && !ended_) return Step::more;
            i += 2;
            continue;
        }
        if (b == quote) {
            // A quote at the end of the buffer may be the first half of a doubled one, as in
            // 'it''s', so the run is closed here only once the input has ended.
            if (i + 1 >= buf_.size()) {
                if (!ended_) return Step::more;
                pos_ = i + 1;
                return Step::done;
            }
            if (buf_[i + 1] == quote) {
                i += 2;
                continue;
            }
            pos_ = i + 1;
            return Step::done;
        }
        // The common case: run over ordinary bytes of the string at once.
        const std::size_t stop =
            buf_.find_first_of(backslash ? std::string{quote, '\\'} : std::string{quote}, i);
        i = stop == std::string::npos ? buf_.size() : stop;
    }
}

SqlScriptSplitter::Step SqlScriptSplitter::line_comment(std::size_t at) {
    const std::size_t line_end = buf_.find('\n', at);
    if (line_end == std::string::npos && !ended_) return Step::more;
    piece_ = SqlPiece::Kind::comment;
    // The text before the comment is saved and the comment left out. The line break stays for the
    // next part, so "a--x", a line break and "b" do not run together as "ab". Nothing is saved
    // until the whole comment is there, or a second reading would save it twice.
    collected_.append(buf_, piece_start_, at - piece_start_);
    pos_ = piece_start_ = line_end == std::string::npos ? buf_.size() : line_end;
    return Step::done;
}

SqlScriptSplitter::Step SqlScriptSplitter::block_comment(std::size_t at) {
    if (dialect_ == ScriptRules::mysql) {
        if (at + 2 >= buf_.size() && !ended_) return Step::more;
        if (at + 2 < buf_.size() && (buf_[at + 2] == '!' || buf_[at + 2] == '+')) has_content_ = true;
    }
    piece_ = SqlPiece::Kind::comment;
    const bool nests = dialect_ == ScriptRules::postgres;
    std::size_t depth = 1;
    std::size_t i = at + 2;
    while (i + 1 < buf_.size()) {
        if (buf_[i] == '*' && buf_[i + 1] == '/') {
            i += 2;
            if (--depth == 0) {
                pos_ = i;
                return Step::done;
            }
        } else if (nests && buf_[i] == '/' && buf_[i + 1] == '*') {
            ++depth;
            i += 2;
        } else {
            ++i;
        }
    }
    if (!ended_) return Step::more;
    piece_open_ = true;
    pos_ = buf_.size();
    return Step::done;
}

SqlScriptSplitter::Step SqlScriptSplitter::dollar_quote(std::size_t at) {
    has_content_ = true;
    const auto plain = [&] {
        pos_ = at + 1;
        return Step::done;
    };
    // A "$" within a name, as in a$b$c, opens nothing.
    if (const auto before = byte_before(at); before && (is_word_byte(*before) || *before == '$'))
        return plain();
    std::size_t j = at + 1;
    while (j < buf_.size() && is_word_byte(static_cast<unsigned char>(buf_[j]))) ++j;
    if (j >= buf_.size() && !ended_) return Step::more;
    // A tag may not start with a digit, which keeps the parameter $1 out. The empty tag of "$$" is
    // fine.
    if (j > at + 1 && is_ascii_digit(static_cast<unsigned char>(buf_[at + 1]))) return plain();
    if (j >= buf_.size() || buf_[j] != '$') return plain();
    // Only the same tag closes the run, so a body between $fn$ and $fn$ may itself hold "$$" or
    // apostrophes.
    const std::string opener = buf_.substr(at, j + 1 - at);
    const std::size_t close = buf_.find(opener, j + 1);
    if (close == std::string::npos) {
        if (!ended_) return Step::more;
        piece_ = SqlPiece::Kind::quoted;
        piece_open_ = true;
        pos_ = buf_.size();
        return Step::done;
    }
    piece_ = SqlPiece::Kind::quoted;
    pos_ = close + opener.size();
    return Step::done;
}

bool SqlScriptSplitter::inside_trigger_body(std::size_t at) const {
    const std::string_view head_source =
        collected_.empty() ? std::string_view(buf_).substr(piece_start_, at - piece_start_) : collected_;
    const std::string_view head = trim_leading_space(head_source);
    if (!starts_with_ignore_case(head, "create")) return false;
    const auto head_words = statement_words(cut_at_char_boundary(head, kTriggerHeadBytes));
    const bool trigger =
        head_words.size() >= 2 &&
        (head_words[1] == "trigger" || ((head_words[1] == "temp" || head_words[1] == "temporary") &&
                                        head_words.size() >= 3 && head_words[2] == "trigger"));
    if (!trigger) return false;
    // Walks the words to tell the END of a CASE from the END of the body. In "create trigger t ...
    // begin update t set a = case when b then 1 end; end;" the first delimiter finds the CASE
    // closed and the body open, so the answer is true; at the second the last "end" closes the
    // body and the answer is false.
    std::size_t case_depth = 0;
    bool in_body = false;
    for (const std::string& word : statement_words(statement_so_far(at))) {
        if (word == "case") {
            ++case_depth;
        } else if (word == "begin") {
            if (case_depth == 0 && !in_body) in_body = true;
        } else if (word == "end") {
            if (case_depth > 0) {
                --case_depth;
            } else if (in_body) {
                return false;
            }
        }
    }
    return in_body;
}

void SqlScriptSplitter::end_statement(std::size_t at) {
    piece_ = SqlPiece::Kind::delimiter;
    if (dialect_ == ScriptRules::sqlite && inside_trigger_body(at)) {
        // Steps over the delimiter but leaves `piece_start_` and `has_content_` as they are, so
        // the trigger goes on as one statement.
        pos_ = at + delimiter_.size();
        return;
    }
    const std::string text(trim_unicode(statement_so_far(at)));
    // Both tests are needed: a block comment alone leaves text but no content. The end reported
    // lies past the delimiter, counted from the start of the input.
    if (has_content_ && !text.empty()) emit(text, base_ + at + delimiter_.size());
    pos_ = piece_start_ = at + delimiter_.size();
    collected_.clear();
    has_content_ = false;
}

std::vector<ScriptStatement> split_sql_script(std::string_view text, ScriptRules dialect) {
    SqlScriptSplitter splitter(dialect);
    splitter.feed(text);
    splitter.finish();
    std::vector<ScriptStatement> statements;
    while (auto statement = splitter.next()) statements.push_back(std::move(*statement));
    return statements;
}

std::vector<SqlPiece> sql_pieces(std::string_view text, ScriptRules dialect, bool backslash_escapes) {
    SqlScriptSplitter splitter(dialect, backslash_escapes);
    std::vector<SqlPiece> pieces;
    // Has to be set before `feed`, as pieces are recorded during the scan. Their offsets index
    // `text` directly; a leading byte order mark belongs to no piece.
    splitter.pieces_ = &pieces;
    splitter.feed(text);
    splitter.finish();
    return pieces;
}

// Answers the words in lower case, with a lone apostrophe in place of each quoted run, and drops
// comments and punctuation. `SELECT "end", 1 -- x` gives select, ' and 1, so a quoted name cannot
// pass for a keyword. It takes no dialect: dollar quotes and backslash escapes are not recognised.
std::vector<std::string> statement_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    const auto skip_past = [&](std::string_view close, std::size_t from) {
        const std::size_t found = text.find(close, from);
        i = found == std::string_view::npos ? text.size() : found + close.size();
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_space(c)) {
            ++i;
        } else if (c == '\'' || c == '"' || c == '`') {
            std::size_t j = i + 1;
            while (j < text.size()) {
                if (text[j] == static_cast<char>(c)) {
                    if (j + 1 < text.size() && text[j + 1] == static_cast<char>(c)) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // In an unclosed run `j` stops at the end of the text, and one more would lie past it.
            i = std::min(j + 1, text.size());
            words.emplace_back("'");
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            skip_past("\n", i + 2);
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            skip_past("*/", i + 2);
        } else if (c == '[') {
            skip_past("]", i + 1);
            words.emplace_back("'");
        } else if (is_word_byte(c)) {
            std::size_t j = i;
            while (j < text.size() && is_word_byte(static_cast<unsigned char>(text[j]))) ++j;
            words.push_back(ascii_lowercase(text.substr(i, j - i)));
            i = j;
        } else {
            ++i;
        }
    }
    return words;
}

// The first word after leading block comments decides, whatever follows it. It is compared whole,
// so "END;" matches and "ENDING" does not. Text that then starts with something other than an
// ASCII letter, an unclosed comment included, answers false.
bool is_transaction_control_statement(std::string_view text) {
    std::string_view rest = trim_unicode(text);
    while (rest.starts_with("/*")) {
        const std::size_t close = rest.find("*/", 1);
        if (close == std::string_view::npos) break;
        rest = trim_unicode(rest.substr(close + 2));
    }
    std::size_t n = 0;
    while (n < rest.size() && is_ascii_letter(static_cast<unsigned char>(rest[n]))) ++n;
    if (n == 0) return false;
    static constexpr std::array<std::string_view, 7> kWords = {"BEGIN",    "START",     "COMMIT", "END",
                                                               "ROLLBACK", "SAVEPOINT", "RELEASE"};
    const std::string word = ascii_uppercase(rest.substr(0, n));
    return std::ranges::find(kWords, word) != kWords.end();
}

}  // namespace vennart
