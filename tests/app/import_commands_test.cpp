// The import previews and jobs through the built program, on SQLite.
#include <sqlite3.h>

#include <boost/json/serialize.hpp>

#include "app_test_support.hpp"

namespace vennart::test {
namespace {

namespace json = boost::json;

// Drives the import preview commands of the launched program and compares their answers, often as
// whole serialized JSON, so key order is checked along with the values. SetUp opens a SQLite
// database file and keeps the connection id, which the CSV and JSON requests carry; the SQL
// preview needs just a path. Each test writes its input into the box's work directory, sends it to
// a command and checks the proposed columns, sample, counts and warnings, then the refusals.
// Tables that an "existing" target refers to must be created through run() before the preview is
// asked for.
class ImportCommands : public LaunchedProgram {
  protected:
    void SetUp() override {
        db_ = box_.work / "imports.db";
        LaunchedProgram::SetUp();
        // Returning here does not end the test, because GoogleTest still runs the body after a
        // plain return from SetUp. That is why every test repeats the launched() check.
        if (!launched()) return;
        const auto opened = open_sqlite(db_);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // connection id.
        ASSERT_FALSE(opened.empty());
        connection_ = std::string(opened.at("connection_id").as_string());
    }

    json::object run(const std::string& sql) {
        const auto answer =
            resolved("query_execute", {{"request", {{"connection_id", connection_}, {"sql", sql}}}});
        // An answer that is not an object becomes an empty one, so a later at() on it throws and
        // fails the test at that point.
        return answer.is_object() ? answer.as_object() : json::object{};
    }

    fs::path file(const std::string& name, const std::string& content) {
        const fs::path path = box_.work / name;
        write_file(path, content);
        return path;
    }

    // The extra options are taken by value and the three fixed keys are written last, so a caller
    // cannot override them through extra.
    json::object csv_preview(const fs::path& path, json::object target, json::object extra = {}) {
        extra["connection_id"] = connection_;
        extra["path"] = path.string();
        extra["target"] = std::move(target);
        const auto answer = resolved("import_csv_preview", {{"request", extra}});
        return answer.is_object() ? answer.as_object() : json::object{};
    }

    fs::path db_;
    std::string connection_;
};

json::object target(const std::string& table, const std::string& mode) {
    return {{"table", table}, {"mode", mode}};
}

std::vector<std::string> sources(const json::object& preview) {
    std::vector<std::string> out;
    for (const auto& c : preview.at("columns").as_array()) out.emplace_back(c.at("source").as_string());
    return out;
}

TEST_F(ImportCommands, SqlPreviewCountsStatementsAndShowsTheHead) {
    if (!launched()) return;
    std::string script;
    // Twenty statements of 26 or 27 bytes, one per line, are more than the eight that the head is
    // expected to hold.
    for (int i = 1; i <= 20; ++i) script += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
    // The engine name has spaces around it and mixed case, and the preview must still accept it.
    const auto answer =
        resolved("import_sql_preview", {{"path", file("d.sql", script).string()}, {"engine", " MariaDB "}});
    ASSERT_TRUE(answer.is_object());
    const auto& preview = answer.as_object();
    EXPECT_EQ(json::serialize(json::array{preview.at("bytes"), preview.at("statements"),
                                          preview.at("head_statements"), preview.at("invalid_utf8")}),
              json::serialize(json::array{script.size(), 20, 8, false}));
    // Starting from npos is deliberate: npos + 1 wraps to 0, so the first search begins at the
    // start of the script. After eight rounds this is the index of the eighth newline, 207 here,
    // and the expected head ends with the eighth semicolon, without the newline.
    std::size_t eighth = std::string::npos;
    for (int k = 0; k < 8; ++k) eighth = script.find('\n', eighth + 1);
    EXPECT_EQ(preview.at("head"), json::value(script.substr(0, eighth)));

    // Keys in order, and statements written as null for a file over the whole-read limit.
    std::string big(32 * 1024 * 1024 + 1, ' ');
    // The replacement is exactly nine bytes long, so the size stays at 33554433, one byte over 32
    // MiB.
    big.replace(0, 9, "SELECT 1;");
    const auto over = call("import_sql_preview", {{"path", file("big.sql", big).string()}});
    ASSERT_EQ(over.result_int(), 200);
    // The raw body is compared to pin the key order. The three escaped bytes are the UTF-8
    // ellipsis that marks a head cut short.
    EXPECT_EQ(over.body(),
              "{\"bytes\":33554433,\"statements\":null,\"head_statements\":1,\"head\":\"SELECT 1; "
              "\xE2\x80\xA6\",\"invalid_utf8\":false}");

    const auto latin1 =
        resolved("import_sql_preview", {{"path", file("l.sql", "SELECT 'caf\xE9';").string()}});
    // Byte E9 is an accented e in Latin-1 but not valid UTF-8 here. The preview sets the flag and
    // puts U+FFFD in its place instead of refusing the file.
    EXPECT_EQ(latin1.at("invalid_utf8"), true);
    EXPECT_EQ(latin1.at("head"), "SELECT 'caf\xEF\xBF\xBD';");

    const std::vector<std::pair<json::object, std::string>> refusals = {
        {{{"path", "   "}}, "sql path required"},
        {{{"path", box_.work.string()}}, "That path is not a file"},
    };
    for (const auto& [args, message] : refusals)
        EXPECT_EQ(rejection_message("import_sql_preview", args), message);
    EXPECT_EQ(rejected("import_sql_preview", {{"path", (box_.work / "missing.sql").string()}}).at("code"),
              "Internal");
}

TEST_F(ImportCommands, CsvPreviewProposesColumnsFromTheFileOrTheTable) {
    if (!launched()) return;
    const fs::path small = file("small.csv", "a,b\n1,2\n3,4\n");
    auto created = csv_preview(small, target("t", "create"));
    EXPECT_EQ(json::serialize(created),
              "{\"columns\":[{\"source\":\"a\",\"target\":\"a\",\"type_kind\":\"Number\",\"type_name\":"
              "\"INTEGER\",\"position\":0},"
              "{\"source\":\"b\",\"target\":\"b\",\"type_kind\":\"Number\",\"type_name\":\"INTEGER\","
              "\"position\":1}],"
              "\"sample\":[[{\"type\":\"Number\",\"value\":\"1\"},{\"type\":\"Number\",\"value\":\"2\"}],"
              "[{\"type\":\"Number\",\"value\":\"3\"},{\"type\":\"Number\",\"value\":\"4\"}]],"
              "\"row_estimate\":2,\"warnings\":[]}");
    // Without a header the line "a,b" is data: the columns get numbered names starting at 1, the
    // letters turn the type into Text, and the row count rises from 2 to 3.
    auto headless = csv_preview(small, target("t", "create"), {{"has_header", false}});
    EXPECT_EQ(sources(headless), (std::vector<std::string>{"col_1", "col_2"}));
    EXPECT_EQ(headless.at("columns").at(0).at("type_kind"), "Text");
    EXPECT_EQ(headless.at("sample").as_array().size(), 3u);
    EXPECT_EQ(headless.at("row_estimate"), 3);
    EXPECT_EQ(csv_preview(small, target("t", "create"), {{"sample_rows", 0}}).at("sample").as_array().size(),
              0u);

    // The column names differ in case from the CSV headers below, so the match must ignore case
    // and the target must take the table's spelling.
    run("CREATE TABLE people (ID INTEGER, Name TEXT)");
    const auto existing = csv_preview(file("p.csv", "id,name,extra\n1,x,y\n"), target("people", "existing"));
    EXPECT_EQ(json::serialize(existing.at("columns")),
              "[{\"source\":\"id\",\"target\":\"ID\",\"type_kind\":\"Number\",\"type_name\":\"INTEGER\","
              "\"position\":0},"
              "{\"source\":\"name\",\"target\":\"Name\",\"type_kind\":\"Text\",\"type_name\":\"TEXT\","
              "\"position\":1},"
              "{\"source\":\"extra\",\"target\":\"extra\",\"type_kind\":\"Text\",\"type_name\":\"TEXT\","
              "\"position\":2}]");
    EXPECT_EQ(json::serialize(existing.at("warnings")),
              "[\"header 'extra' has no matching column on people\"]");
    // Neither header matches a column, so each takes the column at its own position and gives a
    // warning.
    const auto positional = csv_preview(file("q.csv", "a,b\n1,x\n"), target("people", "existing"));
    EXPECT_EQ(json::serialize(positional.at("warnings")),
              "[\"header 'a' not found; mapped positionally to 'ID'\","
              "\"header 'b' not found; mapped positionally to 'Name'\"]");
    // Only exactly "existing" describes the table.
    EXPECT_EQ(
        csv_preview(file("r.csv", "zz\n1\n"), target("people", "Existing")).at("warnings").as_array().size(),
        0u);

    // A bad record among the sampled ones fails the preview; further down it does not.
    const fs::path ragged = file("ragged.csv", "a,b\n1,2\n3,4,5\n");
    const auto args = [&](std::uint32_t rows) {
        return json::object{{"request",
                             {{"connection_id", connection_},
                              {"path", ragged.string()},
                              {"target", target("t", "create")},
                              {"sample_rows", rows}}}};
    };
    // Records count from 0 with the header as record 0, while lines count from 1. The two lines
    // before the bad one take four bytes each, hence byte 8.
    EXPECT_EQ(rejection_message("import_csv_preview", args(5)),
              "CSV error: record 2 (line: 3, byte: 8): found record with 3 fields, but the previous record "
              "has 2 fields");
    // With one sampled row, reading stops before the record with three fields.
    EXPECT_EQ(resolved("import_csv_preview", args(1)).at("sample").as_array().size(), 1u);

    const auto missing = rejected("import_csv_preview", {{"request",
                                                          {{"connection_id", connection_},
                                                           {"path", (box_.work / "none.csv").string()},
                                                           {"target", target("t", "create")}}}});
    EXPECT_EQ(missing.at("message"), "csv path not found");
    EXPECT_EQ(missing.at("hint"), "pass user-chosen absolute path");
    EXPECT_EQ(rejection_message("import_csv_preview", {{"request",
                                                        {{"connection_id", connection_},
                                                         {"path", small.string()},
                                                         {"target", target("t", "create")},
                                                         {"delimiter", "ab"}}}}),
              "CSV separator must be one ASCII character");
}

TEST_F(ImportCommands, JsonPreviewWalksKeysInByteOrderAndCountsEveryRecord) {
    if (!launched()) return;
    const auto preview = [&](const fs::path& path, json::object tgt, std::uint32_t rows = 50) {
        const auto answer = resolved("import_json_preview", {{"request",
                                                              {{"connection_id", connection_},
                                                               {"path", path.string()},
                                                               {"target", tgt},
                                                               {"sample_rows", rows}}}});
        return answer.is_object() ? answer.as_object() : json::object{};
    };
    // Three records with a blank line between two of them; the blank line must not be counted.
    const fs::path lines =
        file("r.ndjson", "{\"b\":1,\"a\":0}\n\n{\"c\":\"2024-01-01\",\"a\":1,\"b\":null}\n{\"d\":[1]}\n");
    // Only two records are sampled, so key d from the third gives no column, yet the row estimate
    // still covers all three. Column a holds just 0 and 1 and is proposed as Bool.
    const auto created = preview(lines, target("t", "create"), 2);
    EXPECT_EQ(sources(created), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(created.at("columns").at(0).at("type_kind"), "Bool");
    EXPECT_EQ(created.at("columns").at(1).at("type_kind"), "Text");
    EXPECT_EQ(created.at("columns").at(2).at("type_kind"), "Text");
    EXPECT_EQ(created.at("row_estimate"), 3);
    // Cells keep the type of their JSON value, so 0 stays a Number in a Bool column, and key c,
    // absent from this record, becomes Null.
    EXPECT_EQ(
        json::serialize(created.at("sample").at(0)),
        "[{\"type\":\"Number\",\"value\":\"0\"},{\"type\":\"Number\",\"value\":\"1\"},{\"type\":\"Null\"}]");

    // Zero sampled rows still yields one here, unlike the CSV preview, which returns an empty
    // sample.
    const auto one = preview(lines, target("t", "create"), 0);
    EXPECT_EQ(one.at("sample").as_array().size(), 1u);

    run("CREATE TABLE items (id INTEGER, name TEXT)");
    // Key id matches by name although it comes second in the object, which leaves zz to take the
    // column name by position.
    const auto existing = preview(file("i.json", "[{\"zz\":1,\"id\":2}]"), target("items", "existing"));
    EXPECT_EQ(json::serialize(existing.at("columns")),
              "[{\"source\":\"id\",\"target\":\"id\",\"type_kind\":\"Number\",\"type_name\":\"INTEGER\"},"
              "{\"source\":\"zz\",\"target\":\"name\",\"type_kind\":\"Text\",\"type_name\":\"TEXT\"}]");
    EXPECT_EQ(json::serialize(existing.at("warnings")),
              "[\"key 'zz' not found; mapped positionally to 'name'\"]");

    // An array with no records is a valid input and gives an empty preview, not an error.
    const auto empty = preview(file("e.json", "[]"), target("t", "create"));
    EXPECT_EQ(json::serialize(empty), "{\"columns\":[],\"sample\":[],\"row_estimate\":0,\"warnings\":[]}");

    const auto missing = rejected(
        "import_json_preview",
        {{"request", {{"connection_id", connection_}, {"path", ""}, {"target", target("t", "create")}}}});
    EXPECT_EQ(missing.at("message"), "json path not found");
    // Being an array is not enough: the element 1 is not an object, so the file is refused.
    EXPECT_EQ(rejection_message("import_json_preview", {{"request",
                                                         {{"connection_id", connection_},
                                                          {"path", file("n.json", "[1]").string()},
                                                          {"target", target("t", "create")}}}}),
              "JSON array must contain objects");
}

}  // namespace
}  // namespace vennart::test
