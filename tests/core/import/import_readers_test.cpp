/*
 * Checks how import files are opened and read: CSV records, the CSV row estimate, JSON arrays, one
 * JSON object per line, and the refusal of paths that are not regular files. read_csv and
 * read_json write the given bytes into a fresh TempDir, run the reader to its end and flatten
 * records and failures into strings, so a table can set each input beside its whole expected
 * output. Both readers are pulled with next() until it yields an empty optional. An unreadable CSV
 * record comes back as an entry of its own and reading continues, while a JSON failure leaves
 * read_json_records with no records to return.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/import/csv_reader.hpp"
#include "core/import/import_previews.hpp"
#include "core/import/json_records.hpp"
#include "tests/core/conn/conn_test_support.hpp"

namespace vennart {
namespace {

using test::TempDir;
using test::write_file;

// Each record as its fields joined by "|", or "!" and the error text.
std::vector<std::string> read_csv(const std::string& content, std::optional<std::string> delimiter = {}) {
    TempDir dir;
    write_file(dir / "f.csv", content);
    auto reader = open_import_csv_reader(dir / "f.csv", delimiter);
    EXPECT_TRUE(reader.has_value());
    std::vector<std::string> out;
    for (;;) {
        auto record = reader->next();
        EXPECT_TRUE(record.has_value());
        // Two layers are tested in this order: a failed result has no optional to look into, and
        // an empty optional means the end of the file. Either one stops the loop, but only the
        // failure has been reported by the line above.
        if (!record || !*record) return out;
        if ((*record)->error) {
            out.push_back("!" + *(*record)->error);
            continue;
        }
        // An empty field still leaves its separator, so "1,5" followed by an empty field gives
        // "1,5|". A record with one empty field gives an empty string, which differs from no
        // record at all.
        std::string joined;
        for (std::size_t i = 0; i < (*record)->fields.size(); ++i)
            joined += (i ? "|" : "") + (*record)->fields[i];
        out.push_back(joined);
    }
}

TEST(CsvReader, RecordsQuotingAndLineEnds) {
    struct Case {
        std::string content;
        std::vector<std::string> records;
    };
    // The header comes back as an ordinary record. Blank lines yield nothing, yet a line holding
    // only "" is a record with one empty field. A quote inside an unquoted field is kept as it is,
    // text after a closing quote is appended ("q"z reads as qz), and a quote still open at the end
    // of the file takes in everything up to there.
    const std::vector<Case> cases = {
        {"", {}},
        {"a,b\n1,2\n", {"a|b", "1|2"}},
        {"a,b\r1,2\r", {"a|b", "1|2"}},
        {"a,b\r\n1,2", {"a|b", "1|2"}},
        {"\n\na,b\n\n\r\n\r1,2\n\n", {"a|b", "1|2"}},
        {"a,b\n\"x\ny\",\"say \"\"hi\"\"\"\n", {"a|b", "x\ny|say \"hi\""}},
        {"a,b\n\"1,5\",\r\n", {"a|b", "1,5|"}},
        {" a , b \n", {" a | b "}},
        {"a\n\"\"\n", {"a", ""}},
        {"a,b\nx\"y,\"q\"z\n", {"a|b", "x\"y|qz"}},
        {"a\n\"open\nend", {"a", "open\nend"}},
        // A byte-order mark is no part of the first name; only a leading one is skipped.
        {"\xEF\xBB\xBFid,name\n1,a\n", {"id|name", "1|a"}},
        {"\xEF\xBB\xBF", {}},
        {"a\n\xEF\xBB\xBF\n", {"a", "\xEF\xBB\xBF"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_csv(c.content), c.records) << c.content;
    EXPECT_EQ(read_csv("a;b\n1;2\n", ";"), (std::vector<std::string>{"a|b", "1|2"}));
    EXPECT_EQ(read_csv("a\tb\n", "\t"), (std::vector<std::string>{"a|b"}));
}

TEST(CsvReader, UnreadableRecordsCarryTheirPositionAndReadingGoesOn) {
    EXPECT_EQ(read_csv("a,b\n1,2,3\n\n4,5\n"),
              (std::vector<std::string>{"a|b",
                                        "!CSV error: record 1 (line: 2, byte: 4): found record with 3 "
                                        "fields, but the previous record has 2 "
                                        "fields",
                                        "4|5"}));
    EXPECT_EQ(
        read_csv("a,b\r\n\"x\r\ny\",1\r\n2,\xE9t\xE9\r\n"),
        (std::vector<std::string>{"a|b", "x\r\ny|1",
                                  "!CSV parse error: record 2 (line 4, field: 1, byte: 15): invalid utf-8: "
                                  "invalid UTF-8 in field 1 near byte index 0"}));
}

TEST(CsvReader, SeparatorCheckAndOpenFailure) {
    TempDir dir;
    write_file(dir / "f.csv", "a\n");
    for (const std::string& bad :
         std::vector<std::string>{"", ",,", "\"", "\n", "\r", std::string(1, '\0'), "é"}) {
        // The file exists and is readable, so the refusal can only come from the separator. The
        // last entry is one character but more than one byte in UTF-8, which is why the rule asks
        // for ASCII and not just for a single character.
        const auto reader = open_import_csv_reader(dir / "f.csv", bad);
        ASSERT_FALSE(reader.has_value()) << bad;
        EXPECT_EQ(reader.error().code, ErrorCode::Syntax);
        EXPECT_EQ(reader.error().message, "CSV separator must be one ASCII character");
    }
    // Blanks and control characters pass as long as they are one ASCII character other than the
    // quote, a line end or NUL.
    for (const char* good : {"\t", ";", " ", "|", "\x01"}) {
        EXPECT_TRUE(open_import_csv_reader(dir / "f.csv", good).has_value()) << good;
    }
    // A file that cannot be opened has another code than a bad separator, so callers can tell the
    // two apart.
    const auto missing = open_import_csv_reader(dir / "missing.csv", std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ErrorCode::Internal);
}

TEST(EstimateCsvRows, CountsLineFeedsNotRecords) {
    TempDir dir;
    // Lines are counted without parsing and the header is taken off: three line feeds with a
    // header give 2. A blank line or a line feed within quotes therefore raises the estimate above
    // the number of records. A last line without a line feed still counts, so "a\n1" gives 1, and
    // an empty file with a header stays at 0 instead of wrapping below zero.
    const std::vector<std::tuple<std::string, bool, std::optional<std::uint64_t>>> cases = {
        {"", true, 0},          {"a,b\n1,2\n3,4\n", true, 2}, {"a,b\n1,2\n3,4\n", false, 3},
        {"a\n\n1\n", true, 2},  {"a\n\"x\ny\"\n", true, 2},   {"a\n1", true, 1},
        {"a\r1\r2\r", true, 0},
    };
    for (const auto& [content, header, expected] : cases) {
        write_file(dir / "f.csv", content);
        EXPECT_EQ(estimate_csv_rows(dir / "f.csv", header), expected) << content;
    }
    // A missing file gives no estimate, as opposed to 0, which stands for a file without data
    // rows.
    EXPECT_EQ(estimate_csv_rows(dir / "missing.csv", true), std::nullopt);
    EXPECT_EQ(numbered_column_names(3), (std::vector<std::string>{"col_1", "col_2", "col_3"}));
}

// Every way an import file is opened refuses a pipe, a device and a folder at once, before reading: a
// pipe's open waits for a writer, and a device such as /dev/zero never ends.
TEST(ImportFiles, OnlyRegularFilesAreOpened) {
    TempDir dir;
    const auto fifo = dir / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The three openers return different types; wrapping each one as a Status keeps only the
    // success or the error, so one loop can run them all.
    const std::vector<std::pair<std::string, std::function<Status(const std::filesystem::path&)>>> openers = {
        {"csv reader",
         [](const auto& path) -> Status {
             auto reader = open_import_csv_reader(path, std::nullopt);
             if (!reader) return std::unexpected(reader.error());
             return {};
         }},
        {"json reader",
         [](const auto& path) -> Status {
             auto reader = JsonRecordReader::open(path);
             if (!reader) return std::unexpected(reader.error());
             return {};
         }},
        {"sql preview",
         [](const auto& path) -> Status {
             auto preview = preview_sql_dump(path.string(), ScriptRules::generic);
             if (!preview) return std::unexpected(preview.error());
             return {};
         }},
    };
    for (const auto& [name, open] : openers) {
        for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero"), dir.path()}) {
            // The open runs on its own thread so that one that blocks becomes a reported failure
            // after 20 seconds and does not hang the test.
            auto opened = std::async(std::launch::async, open, path);
            // get() below, like the destructor of a std::async future, waits for the thread, so a
            // blocked pipe open must be released first. The write end is opened with O_NONBLOCK
            // because that call returns at once even when no reader is there.
            if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << name << " of " << path << " did not answer";
                // Let the waiting open go: a writer that comes and goes gives it the end of the pipe.
                ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
            }
            const Status status = opened.get();
            ASSERT_FALSE(status) << name << " of " << path;
            EXPECT_EQ(status.error(), make_error(ErrorCode::Syntax, "That path is not a file"))
                << name << " of " << path;
        }
    }
}

// Each record as compact JSON, or "!" and the failure text.
std::vector<std::string> read_json(const std::string& content) {
    TempDir dir;
    write_file(dir / "f.json", content);
    const auto records = read_json_records(dir / "f.json");
    // A failure replaces everything: records read before the bad one do not show up in the result.
    if (!records) return {"!" + records.error().message};
    std::vector<std::string> out;
    for (const auto& record : *records) {
        // The record is rebuilt as an object value because compact_json_text is given a whole
        // ExactJson, not a record's key and value pairs.
        ExactJson object;
        object.kind = ExactJson::Kind::object;
        for (const auto& [key, value] : record) object.members.emplace_back(key, value);
        out.push_back(compact_json_text(object));
    }
    return out;
}

TEST(ReadJsonRecords, ArraysAndLines) {
    struct Case {
        std::string content;
        std::vector<std::string> records;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {" \n\t ", {}},
        {"[]", {}},
        {"  [ ]  \n", {}},
        {"[{\"b\":1,\"a\":2}, {\"c\":[1,{\"z\":1,\"y\":2}]}]",
         {"{\"a\":2,\"b\":1}", "{\"c\":[1,{\"y\":2,\"z\":1}]}"}},
        {"[{\"a\":1,\"a\":2}]", {"{\"a\":2}"}},
        {"[1]", {"!JSON array must contain objects"}},
        {"[{\"a\":1}, 2]", {"!JSON array must contain objects"}},
        {"{\"a\":1}\n\n{\"a\":2}\r\n  \n{\"b\":\"x\"}", {"{\"a\":1}", "{\"a\":2}", "{\"b\":\"x\"}"}},
        {"{\"a\":1}\n\n{\"a\":", {"!NDJSON line 3: "}},
        {"{\"a\":1}\n[1]\n", {"!NDJSON line 2 must be an object"}},
        // A byte-order mark is no part of the text.
        {"\xEF\xBB\xBF{\"a\":1}", {"{\"a\":1}"}},
        {"\xEF\xBB\xBF [{\"a\":1}]", {"{\"a\":1}"}},
        {"[{\"d\":12345678901234567890.123456789,\"o\":{\"x\":123456789012345678901234567890},\"e\":1e400}]",
         {"{\"d\":12345678901234567890.123456789,\"e\":1e400,\"o\":{\"x\":123456789012345678901234567890}}"}},
        {"{\"a\":\"\xE9\"}", {"!stream did not contain valid UTF-8"}},
    };
    for (const auto& c : cases) {
        // An expected text ending in ": " is compared as a prefix; the others must match in full.
        auto got = read_json(c.content);
        // The parser's own message follows "NDJSON line {n}: "; only the prefix is ours.
        if (got.size() == 1 && c.records.size() == 1 && c.records[0].ends_with(": ")) {
            EXPECT_TRUE(got[0].starts_with(c.records[0])) << got[0];
            continue;
        }
        EXPECT_EQ(got, c.records) << c.content;
    }
}

TEST(ReadJsonRecords, ArraySyntaxErrorsNameTheirLineAndColumnFromTheFirstBlankFreeCharacter) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\n\n[{\"a\":1}\n, {\"a\":2}\n x]", "expected `,` or `]` at line 3 column 2"},
        {"[{\"a\":1}] x", "trailing characters at line 1 column 11"},
        {"[{\"a\":1},", "EOF while parsing a value at line 1 column 10"},
        {"[{\"a\":1}", "EOF while parsing a list at line 1 column 9"},
    };
    for (const auto& [content, message] : cases) {
        const auto got = read_json(content);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], "!" + message) << content;
    }
    const auto bad_element = read_json("[\n{\"a\": tru}]");
    ASSERT_EQ(bad_element.size(), 1u);
    EXPECT_NE(bad_element[0].find(" at line 2 column "), std::string::npos) << bad_element[0];
}

TEST(ReadJsonRecords, ReadsLargeFilesRecordByRecord) {
    TempDir dir;
    std::string array = "[";
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
        // 20000 records of 54 to 58 characters make each file larger than a megabyte.
        const std::string record = "{\"i\":" + std::to_string(i) + ",\"s\":\"" + std::string(40, 'x') + "\"}";
        array += (i ? ",\n" : "") + record;
        lines += record + "\n";
    }
    array += "]";
    for (const auto& content : {array, lines}) {
        write_file(dir / "big.json", content);
        auto reader = JsonRecordReader::open(dir / "big.json");
        ASSERT_TRUE(reader.has_value());
        int count = 0;
        for (;;) {
            auto record = reader->next();
            ASSERT_TRUE(record.has_value()) << record.error().message;
            if (!*record) break;
            // Comparing the number with the running count catches lost, repeated and reordered
            // records, which the total below would not tell apart.
            ASSERT_EQ((**record).at("i").text, std::to_string(count));
            ++count;
        }
        EXPECT_EQ(count, 20000);
    }
}

}  // namespace
}  // namespace vennart
