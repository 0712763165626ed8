/*
 * Logs in to a PostgreSQL server with a password over TLS, with both the certificate chain and the
 * host name verified, and runs one query. Settings come from load_service_env and are passed to
 * libpq as parallel arrays. The owning pointers release the connection and result even when an
 * assertion ends the test early.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include "tests/services/service_env.hpp"

namespace vennart {
namespace {

struct PgConnFree {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};

TEST(PostgresService, PasswordLoginOverVerifiedTlsAnswersQuery) {
    auto env =
        load_service_env({"VENNART_TEST_PG_HOST", "VENNART_TEST_PG_PORT", "VENNART_TEST_PG_USER",
                          "VENNART_TEST_PG_PASSWORD", "VENNART_TEST_PG_DATABASE", "VENNART_TEST_CA_CERT"});
    ASSERT_TRUE(env) << env.error();

    // The name checked against the certificate is "localhost"; the address stays the loopback one.
    const char* keys[] = {"host",    "hostaddr",    "port",    "user",   "password",        "dbname",
                          "sslmode", "sslrootcert", "sslcert", "sslkey", "connect_timeout", nullptr};
    // Must match keys position by position, with the null entry ending both. The pointers refer to
    // strings held by env, which outlives the call.
    const char* values[] = {"localhost",
                            env->at("VENNART_TEST_PG_HOST").c_str(),
                            env->at("VENNART_TEST_PG_PORT").c_str(),
                            env->at("VENNART_TEST_PG_USER").c_str(),
                            env->at("VENNART_TEST_PG_PASSWORD").c_str(),
                            env->at("VENNART_TEST_PG_DATABASE").c_str(),
                            "verify-full",
                            env->at("VENNART_TEST_CA_CERT").c_str(),
                            "",
                            "",
                            "10",
                            nullptr};
    std::unique_ptr<PGconn, PgConnFree> conn(PQconnectdbParams(keys, values, 0));
    ASSERT_NE(conn, nullptr);
    // A failed login still gives a non-null connection object that carries the error text, so the
    // status has to be checked separately.
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    EXPECT_EQ(PQsslInUse(conn.get()), 1);

    std::unique_ptr<PGresult, PgResultFree> result(PQexec(conn.get(), "SELECT 1"));
    // PQresultStatus reports a fatal error for a null result, so no separate null check is needed.
    ASSERT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(result.get());
    ASSERT_EQ(PQntuples(result.get()), 1);
    EXPECT_STREQ(PQgetvalue(result.get(), 0, 0), "1");
}

}  // namespace
}  // namespace vennart
