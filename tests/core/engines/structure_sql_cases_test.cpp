// The statements the structure commands run, held to the shared case file that the front end's "This will
// run" previews are tested against too: each request read as the IPC layer reads it, each engine's
// statement compared byte for byte.
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "core/engines/dialect.hpp"
#include "core/model/requests.hpp"

namespace vennart {
namespace {

namespace json = boost::json;

// Loads the whole file in binary mode so that no line ending is translated before the byte
// comparison. If the file cannot be read the text is empty, and parsing it throws, which fails the
// test.
json::array structure_cases() {
    std::ifstream in(VENNART_TEST_FIXTURES "/structure_sql_cases.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str()).as_object().at("cases").as_array();
}

template <class T>
T decoded(json_read::Decoded<T> request) {
    // A request that does not decode is recorded as a failure and replaced by a default T, so the
    // remaining engines and cases still run.
    EXPECT_TRUE(request.has_value()) << (request ? "" : request.error().message);
    return request.value_or(T{});
}

// Picks the decoder and the dialect method by command name. The three drop commands share one
// decoder, which is told the name of the request type it reads.
Result<std::string> statement_for(const SqlDialect& dialect, std::string_view command,
                                  const json::value& request) {
    if (command == "add_column") return dialect.add_column_sql(decoded(de_add_column_request(request)));
    if (command == "drop_column")
        return dialect.drop_column_sql(decoded(de_drop_named_request(request, "DropColumnRequest")));
    if (command == "create_index") return dialect.create_index_sql(decoded(de_create_index_request(request)));
    if (command == "drop_index")
        return dialect.drop_index_sql(decoded(de_drop_named_request(request, "DropIndexRequest")));
    if (command == "add_foreign_key")
        return dialect.add_foreign_key_sql(decoded(de_add_foreign_key_request(request)));
    if (command == "drop_constraint")
        return dialect.drop_constraint_sql(decoded(de_drop_named_request(request, "DropConstraintRequest")));
    // The failure is recorded explicitly because the returned error alone would satisfy a case
    // that expects null.
    ADD_FAILURE() << "no structure command " << command;
    return fail(ErrorCode::Internal, "no such command");
}

TEST(StructureSqlCases, EachEngineRunsTheStatementThePreviewShows) {
    const json::array cases = structure_cases();
    // Guards against a case file that has been emptied or cut short, with which the loop would
    // pass without checking much.
    ASSERT_GE(cases.size(), 10u);
    std::size_t compared = 0;
    for (const json::value& entry : cases) {
        const json::object& c = entry.as_object();
        for (const EngineKind kind : {EngineKind::postgres, EngineKind::mysql, EngineKind::sqlite}) {
            SCOPED_TRACE(
                fmt::format("{} on {}", std::string_view(c.at("name").as_string()), engine_kind_name(kind)));
            // at() throws on a missing key, so every case must list all three engines. A null
            // entry means that the engine has to refuse the request.
            const json::value& expected = c.at("sql").as_object().at(engine_kind_name(kind));
            const auto sql = statement_for(sql_dialect(kind), c.at("command").as_string(), c.at("request"));
            if (expected.is_null()) {
                EXPECT_FALSE(sql.has_value()) << *sql;
                continue;
            }
            ASSERT_TRUE(sql.has_value()) << sql.error().message;
            EXPECT_EQ(*sql, std::string_view(expected.as_string()));
            ++compared;
        }
    }
    // Fails if every expectation was null, in which case no statement would have been compared.
    EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace vennart
