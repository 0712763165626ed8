// The export formats of single cells and whole rows, the staged files they are written through, and the
// ZIP bundle.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/export/bundle_names.hpp"
#include "core/export/cell_formats.hpp"
#include "core/export/rows_writers.hpp"
#include "core/export/zip_bundle.hpp"
#include "core/os/output_paths.hpp"
#include "core/os/staged_file.hpp"

namespace vennart {
namespace {

namespace fs = std::filesystem;

// Owns a fresh temporary directory for the length of one test. The tests declare it first, so it
// is destroyed last, after any staged file that still lives inside it.
class Folder {
  public:
    Folder() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "vennart-export-test.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // Lists the direct entries only, without descending into subfolders. Names starting with a dot
    // are included, and that is how a staged file left behind would show up in a comparison. The
    // sort is needed because directory_iterator promises no order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename());
        std::ranges::sort(out);
        return out;
    }

  private:
    fs::path path_;
};

// A file that cannot be opened reads as an empty string, so compare with non-empty content when
// the file's existence matters.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The unnamed stream is destroyed at the end of the statement, which
// flushes and closes the file before the caller goes on.
void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Runs a shell command and answers its output.
std::string run(const std::string& command) {
    std::string out;
    // Only standard output comes through the pipe, and the exit status from pclose is dropped.
    // Callers therefore judge a command by its text alone; a failing one shows up as output that
    // does not match.
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Builds a binary cell that holds all of its data: the base64 text together with the raw length,
// not the length of the encoded text. The bytes {0, 1} become "AAE=" with length 2.
CellValue bytes_of(std::vector<unsigned char> data) {
    return CellValue::bytes_encoded(base64_encode(data), data.size());
}

// A number cell is written bare only when its text is a finite number; otherwise it becomes a
// quoted string, as for abc and NaN. The other differences follow the engine: PostgreSQL has TRUE
// and a bytea cast, while MySQL takes 0 for false and shares the X'..' form with SQLite.
TEST(CellFormats, SqlLiteralsPerEngine) {
    struct Case {
        EngineKind kind;
        CellValue cell;
        std::string literal;
    };
    const Case cases[] = {
        {EngineKind::sqlite, CellValue::null(), "NULL"},
        {EngineKind::postgres, CellValue::boolean(true), "TRUE"},
        {EngineKind::mysql, CellValue::boolean(false), "0"},
        {EngineKind::sqlite, CellValue::number(" 12.50 "), "12.50"},
        {EngineKind::sqlite, CellValue::number("abc"), "'abc'"},
        {EngineKind::postgres, CellValue::number("NaN"), "'NaN'"},
        {EngineKind::sqlite, CellValue::number("12345678901234567890"), "12345678901234567890"},
        {EngineKind::postgres, CellValue::make_text("it's \\ here"), "'it''s \\ here'"},
        {EngineKind::mysql, CellValue::make_text("it's \\ here"), "'it''s \\\\ here'"},
        {EngineKind::sqlite, CellValue::time("2024-01-02"), "'2024-01-02'"},
        {EngineKind::postgres, bytes_of({0, 1, 0xff}), "'\\x0001ff'::bytea"},
        {EngineKind::sqlite, bytes_of({0, 1, 0xff}), "X'0001ff'"},
        {EngineKind::mysql, bytes_of({}), "X''"},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_sql_literal(c.kind, c.cell), c.literal) << c.cell.text;
}

// Numbers are rewritten as text, so digits beyond the range of a 64-bit integer or the precision
// of a double survive.
TEST(CellFormats, JsonNumbersKeepTheirDigits) {
    struct Case {
        std::string text;
        std::string json;
    };
    // JSON allows no plus sign, no leading zeros and no bare leading point, so +5, 007 and .5
    // become 5, 7 and 0.5, while -0 and 1.50 are valid and stay as written. NaN and 1e999, which
    // overflows a double, have no JSON number and become null. Empty text and text that is no
    // number fall back to a JSON string.
    const Case cases[] = {
        {"12", "12"},
        {"-0", "-0"},
        {"007", "7"},
        {"+5", "5"},
        {"-007", "-7"},
        {"12345678901234567890", "12345678901234567890"},
        {"+000123456789012345678901", "123456789012345678901"},
        {"9223372036854775808", "9223372036854775808"},
        {"1.50", "1.50"},
        {"2.5E+10", "2.5E+10"},
        {".5", "0.5"},
        {"NaN", "null"},
        {"1e999", "null"},
        {"", "\"\""},
        {"12 apples", "\"12 apples\""},
    };
    for (const auto& c : cases) {
        // The function appends to its argument, so the string starts empty for each case.
        std::string out;
        append_json_number(out, c.text);
        EXPECT_EQ(out, c.json) << c.text;
    }
}

TEST(CellFormats, AShortenedBinaryValueIsRefused) {
    EXPECT_TRUE(check_whole_cell(bytes_of({1, 2, 3})));
    EXPECT_TRUE(check_whole_cell(CellValue::make_text(std::string(5000, 'x'))));
    // The bytes factory given 1000 bytes yields a cell that counts as shortened, unlike
    // bytes_encoded above. The refusal names the full size, and long text is not affected.
    const std::vector<unsigned char> big(1000, 7);
    const auto cut = check_whole_cell(CellValue::bytes(big));
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().message.find("1000 bytes"), std::string::npos) << cut.error().message;
}

// The rows written through a staged file, as the target holds them afterwards.
std::string written(std::unique_ptr<RowsWriter> (*make)(StagedFile&), const std::vector<ColumnMeta>& columns,
                    const std::vector<Row>& rows) {
    Folder folder;
    auto file = StagedFile::create(folder.path() / "out");
    EXPECT_TRUE(file);
    // The factory is a plain function pointer, so the lambdas passed in must capture nothing; they
    // exist to fix the extra arguments of the real factories.
    auto writer = make(*file);
    EXPECT_TRUE(writer->begin(columns));
    const PageCells cells(rows);
    for (RowView row : cells) EXPECT_TRUE(writer->write_row(row));
    // The order matters: end completes the output, such as the closing bracket of a JSON array,
    // and commit then moves the staged content to the target. Reading before the commit would find
    // no file.
    EXPECT_TRUE(writer->end());
    EXPECT_TRUE(file->commit());
    EXPECT_EQ(writer->rows(), rows.size());
    return read(folder.path() / "out");
}

// All columns are declared as Text with no type name. The kind of the cell decides how a value is
// written, which is why a number cell under such a column still comes out as a bare 1 in the JSON.
std::vector<ColumnMeta> columns(std::vector<std::string> names) {
    std::vector<ColumnMeta> out;
    for (auto& name : names)
        out.push_back({.name = std::move(name), .type_name = "", .type_kind = TypeKind::Text});
    return out;
}

// A repeated column name gets the first free numeric suffix, and names that really exist among the
// columns count as taken. For b, a, b, b_2 the third column cannot be b_2, so it becomes b_3.
TEST(RowsWriters, JsonObjectsSortMembersAndKeepRepeatedColumns) {
    const auto cols = columns({"b", "a", "b", "b_2"});
    // Members are sorted by their final names, so "third" is printed last although it is the third
    // cell of four. Sorting reaches into JSON cells too: z before y in the input comes out as y
    // before z. A JSON cell that does not parse is written as a string.
    const std::vector<Row> rows = {
        {CellValue::number("1"), CellValue::json(R"({"z":[1,{}],"y":null})"), CellValue::make_text("third"),
         CellValue::boolean(true)},
        {CellValue::null(), CellValue::json("not json"), bytes_of({0, 1})},
    };
    const auto compact = [](StagedFile& f) { return make_json_rows_writer(f, false); };
    EXPECT_EQ(written(compact, cols, rows),
              R"([{"a":{"y":null,"z":[1,{}]},"b":1,"b_2":true,"b_3":"third"},)"
              R"({"a":"not json","b":null,"b_2":null,"b_3":{"base64":"AAE=","len":2}}])");

    // Pretty printing indents by two spaces per level and also spreads out the nested JSON cell
    // and the object that stands for a binary value.
    const auto pretty = [](StagedFile& f) { return make_json_rows_writer(f, true); };
    EXPECT_EQ(written(pretty, columns({"k", "j"}), {{bytes_of({0, 1}), CellValue::json(R"({"n":[1]})")}}),
              "[\n"
              "  {\n"
              "    \"j\": {\n"
              "      \"n\": [\n"
              "        1\n"
              "      ]\n"
              "    },\n"
              "    \"k\": {\n"
              "      \"base64\": \"AAE=\",\n"
              "      \"len\": 2\n"
              "    }\n"
              "  }\n"
              "]");
    // With no rows even the pretty form is just the two brackets, with no line break between them.
    // Rows without columns still count and give one empty object apiece.
    EXPECT_EQ(written(pretty, cols, {}), "[]");
    EXPECT_EQ(written(compact, {}, {{}, {}}), "[{},{}]");
}

TEST(RowsWriters, CsvAndSqlLines) {
    const auto cols = columns({"a", "b"});
    const std::vector<Row> rows = {
        {CellValue::make_text("x,y"), CellValue::null()},
        {CellValue::make_text("=SUM(A1)"), CellValue::number("-5")},
        {CellValue::make_text("say \"hi\"\n"), CellValue::make_text("-5")},
    };
    // With both flags on there is a header line, and text that a spreadsheet could take for a
    // formula gets a leading apostrophe. The number cell -5 stays bare while the text cell -5
    // becomes '-5.
    const auto guarded = [](StagedFile& f) { return make_csv_rows_writer(f, true, true); };
    EXPECT_EQ(written(guarded, cols, rows), "a,b\n\"x,y\",\n'=SUM(A1),-5\n\"say \"\"hi\"\"\n\",'-5\n");
    // With both flags off there is no header and =1 stays as it is. A lone null field is written
    // as two quotes, since an empty line could not be told from a missing record.
    const auto plain = [](StagedFile& f) { return make_csv_rows_writer(f, false, false); };
    EXPECT_EQ(written(plain, columns({"only"}), {{CellValue::null()}, {CellValue::make_text("=1")}}),
              "\"\"\n=1\n");

    // The table name is passed already quoted and goes into the statement unchanged, while column
    // names are quoted by the writer, which doubles the quote inside we"ird.
    const auto sql = [](StagedFile& f) {
        return make_sql_rows_writer(f, EngineKind::postgres, R"("s"."t")");
    };
    EXPECT_EQ(
        written(sql, columns({"id", "we\"ird"}), {{CellValue::number("1"), CellValue::make_text("o'k")}}),
        "INSERT INTO \"s\".\"t\" (\"id\", \"we\"\"ird\") VALUES (1, 'o''k');\n");
}

TEST(RowsWriters, ARowOfAnotherWidthFailsTheCsv) {
    Folder folder;
    auto file = StagedFile::create(folder.path() / "out.csv");
    ASSERT_TRUE(file);
    auto writer = make_csv_rows_writer(*file, true, true);
    ASSERT_TRUE(writer->begin(columns({"a", "b"})));
    // Three cells against the two columns given to begin; the error reports both counts.
    const PageCells cells({{CellValue::null(), CellValue::null(), CellValue::null()}});
    const auto refused = writer->write_row(cells[0]);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "CSV error: found record with 3 fields, but the previous record has 2 fields");
}

TEST(OutputPaths, ValidationTexts) {
    struct Case {
        std::string path;
        std::string message;  // empty: accepted
    };
    // The file name check comes before the absolute check, so "." is told it lacks a file name
    // although it is also relative. A trailing slash is tolerated: /tmp/ names the file tmp. The
    // bytes c2 85 are the control character U+0085 in UTF-8, and the literal is split after them
    // because the following b would otherwise be read as another hex digit.
    const Case cases[] = {
        {"", "export path is required (user-chosen)"},
        {"   ", "export path is required (user-chosen)"},
        {"/tmp/a\tb.csv", "The export path contains an invalid character"},
        {"/tmp/a\nb.csv", "The export path contains an invalid character"},
        {"/tmp/a\xc2\x85"
         "b.csv",
         "The export path contains an invalid character"},
        {"/", "The export path must end in a file name"},
        {"/tmp/..", "The export path must end in a file name"},
        {".", "The export path must end in a file name"},
        {"/tmp/   ", "The export file name is not valid"},
        {"/tmp/", ""},
        {"/tmp/café 表.csv", ""},
        {"relative/out.json", "The export path must be absolute"},
        {"./out.json", "The export path must be absolute"},
    };
    for (const auto& c : cases) {
        const auto checked = validate_output_path(c.path, "export");
        if (c.message.empty()) {
            EXPECT_TRUE(checked) << c.path;
        } else {
            // Must stop the test here, since error() may only be asked for after a refusal.
            ASSERT_FALSE(checked) << c.path;
            EXPECT_EQ(checked.error().code, ErrorCode::Syntax) << c.path;
            EXPECT_EQ(checked.error().message, c.message) << c.path;
        }
    }
    EXPECT_EQ(output_file_name("/data//out.db/"), "out.db");
    // The temporary name is hidden and lies in the target's own folder. For the root, which has no
    // file name, the word file stands in.
    EXPECT_EQ(temp_path_beside("/Users/me/db/app.db", "3f2a9c1e"), "/Users/me/db/.app.db.3f2a9c1e.tmp");
    EXPECT_EQ(temp_path_beside("/", "x"), "/.file.x.tmp");
    // Paths are compared by their parts, so doubled slashes, a "." part and a trailing slash do
    // not count, but a leading slash does.
    EXPECT_TRUE(paths_equal("a//b", "a/./b/"));
    EXPECT_FALSE(paths_equal("/a/b", "a/b"));
}

TEST(OutputPaths, ExistingTargetsAndSameFiles) {
    Folder folder;
    const fs::path file = folder.path() / "nightly.sql";
    write(file, "x");
    fs::create_directory(folder.path() / "out");
    // The link points at nothing, yet its name is taken. A check that followed links would report
    // the target as free.
    fs::create_symlink(folder.path() / "gone", folder.path() / "dangling");
    for (const char* name : {"nightly.sql", "out", "dangling"}) {
        const auto refused = refuse_existing_target((folder.path() / name).string(), false, "The export");
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().message, fmt::format("A file named {} already exists", name));
        EXPECT_EQ(refused.error().engine_code, "file_exists");
        EXPECT_EQ(refused.error().hint, "The export would replace it");
        // The same three names are accepted once replacing is allowed.
        EXPECT_TRUE(refuse_existing_target((folder.path() / name).string(), true, "The export")) << name;
    }
    EXPECT_TRUE(refuse_existing_target((folder.path() / "new.sql").string(), false, "The export"));

    fs::create_hard_link(file, folder.path() / "hard");
    fs::create_symlink(file, folder.path() / "soft");
    EXPECT_TRUE(same_file(file, folder.path() / "hard"));
    EXPECT_TRUE(same_file(file, folder.path() / "soft"));
    EXPECT_FALSE(same_file(folder.path() / "no1", folder.path() / "no2"));

    // The SQLite header is 16 bytes: these 15 characters and a zero byte. The first file stops
    // just short of the zero. The second needs its explicit length of 20, 16 plus the 4 of "rest",
    // because a plain literal would end at the zero.
    write(folder.path() / "short.db", std::string("SQLite format 3", 15));
    write(folder.path() / "real.db", std::string("SQLite format 3\0rest", 20));
    EXPECT_FALSE(is_sqlite_file(folder.path() / "short.db"));
    EXPECT_TRUE(is_sqlite_file(folder.path() / "real.db"));
}

TEST(StagedFiles, OnlyACommittedFileReachesItsTarget) {
    Folder folder;
    const fs::path target = folder.path() / "out.csv";
    write(target, "old");
    {
        auto dropped = StagedFile::create(target);
        ASSERT_TRUE(dropped);
        const std::string name = dropped->temp_path().filename();
        EXPECT_TRUE(name.starts_with(".out.csv.") && name.ends_with(".qorvex-tmp")) << name;
        // A rename is atomic only within one file system, so the staged file has to sit beside its
        // target.
        EXPECT_EQ(dropped->temp_path().parent_path(), folder.path());
        ASSERT_TRUE(dropped->write("new"));
    }
    // The block ended without a commit, so the staged file is gone and the old content still
    // stands.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(read(target), "old");

    auto kept = StagedFile::create(target);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->write(std::string(200000, 'n')));
    ASSERT_TRUE(kept->commit());
    EXPECT_EQ(read(target).size(), 200000u);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.csv"});

    // A rename that fails (a folder with files in it stands at the target) leaves nothing behind.
    fs::create_directory(folder.path() / "busy");
    write(folder.path() / "busy" / "inside", "x");
    {
        auto blocked = StagedFile::create(folder.path() / "busy");
        ASSERT_TRUE(blocked);
        ASSERT_TRUE(blocked->write("data"));
        EXPECT_FALSE(blocked->commit());
    }
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"busy", "out.csv"}));
}

// Needs unzip and python3 on the path, as the archive is checked with readers other than the code
// that wrote it.
TEST(ZipBundle, ArchivesAreFixedInDateModeAndCompression) {
    Folder folder;
    fs::create_directory(folder.path() / "in");
    std::vector<fs::path> inputs;
    for (const auto* name : {"b.csv", "a.json", "café.sql"}) {
        inputs.push_back(folder.path() / "in" / name);
        write(inputs.back(), std::string(5000, name[0]));
    }
    const fs::path target = folder.path() / "bundle.zip";
    ASSERT_TRUE(write_zip_bundle(target, inputs));
    const fs::path again = folder.path() / "again.zip";
    ASSERT_TRUE(write_zip_bundle(again, inputs));
    EXPECT_EQ(read(target), read(again)) << "the same files give the same archive";

    EXPECT_NE(run("unzip -t " + target.string()).find("No errors detected"), std::string::npos);
    // Prints one line per entry in archive order: name, date, Unix mode, creating system,
    // compression method, the UTF-8 name flag, size of the extra field and comment.
    const std::string listing = run(
        "python3 -c \"import sys,zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        " print(i.filename, i.date_time[:3], oct(i.external_attr >> 16), i.create_system, i.compress_type,"
        " i.flag_bits & 0x800, len(i.extra), i.comment)\" " +
        target.string());
    // The date is the earliest that the ZIP format can hold, and the mode is that of a plain file
    // with 0644, whatever the inputs have. Only café.sql sets flag 0x800, printed as 2048, because
    // its name is not ASCII.
    EXPECT_EQ(listing,
              "b.csv (1980, 1, 1) 0o100644 3 8 0 0 b''\n"
              "a.json (1980, 1, 1) 0o100644 3 8 0 0 b''\n"
              "café.sql (1980, 1, 1) 0o100644 3 8 2048 0 b''\n");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"again.zip", "bundle.zip", "in"}));

    ASSERT_TRUE(write_zip_bundle(folder.path() / "empty.zip", {}));
    EXPECT_EQ(run("python3 -c \"import sys,zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))\" " +
                  (folder.path() / "empty.zip").string()),
              "0\n");
}

TEST(ZipBundle, RefusalsLeaveTheTargetAsItWas) {
    Folder folder;
    fs::create_directories(folder.path() / "one");
    fs::create_directories(folder.path() / "two");
    write(folder.path() / "one" / "t.csv", "1");
    write(folder.path() / "two" / "t.csv", "2");
    const fs::path target = folder.path() / "bundle.zip";
    write(target, "old");

    // Entries are named by file name without the folder, so two files from different folders
    // collide.
    const auto duplicate =
        write_zip_bundle(target, {folder.path() / "one" / "t.csv", folder.path() / "two" / "t.csv"});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message, "invalid Zip archive: Duplicate filename");
    const auto missing = write_zip_bundle(target, {folder.path() / "one" / "gone.csv"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"bundle.zip", "one", "two"}));
}

}  // namespace
}  // namespace vennart

namespace vennart {
namespace {

// A table whose name is already a safe file name keeps it; the others take what is left.
TEST(BundleNames, CollidingTablesGetDistinctFiles) {
    EXPECT_EQ(safe_file_stem("Sales 2024/Q1"), "Sales_2024_Q1");
    // The accented letter takes two bytes in UTF-8 but gives one underscore.
    EXPECT_EQ(safe_file_stem("café"), "caf_");
    EXPECT_EQ(safe_file_stem(""), "");
    // Both users tables need their schema in front to differ. The stem of "a b" is a_b, which
    // belongs to the table really called that; a_b_2 is taken by the last table, so it gets a_b_3.
    // A_B differs from a_b only in case, which some file systems ignore, so it moves on to A_B_4.
    const std::vector<TableRef> tables = {
        {std::nullopt, std::string("public"), "users"},
        {std::nullopt, std::string("audit"), "users"},
        {std::nullopt, std::nullopt, "a b"},
        {std::nullopt, std::nullopt, "a_b"},
        {std::nullopt, std::nullopt, "A_B"},
        {std::nullopt, std::string("s"), "a_b_2"},
    };
    EXPECT_EQ(bundle_file_names(tables, "csv"),
              (std::vector<std::string>{"public.users.csv", "audit.users.csv", "a_b_3.csv", "a_b.csv",
                                        "A_B_4.csv", "a_b_2.csv"}));
}

}  // namespace
}  // namespace vennart
