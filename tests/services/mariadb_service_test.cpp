/*
 * Logs in to a MariaDB server with a password over TLS, checking the server's certificate against
 * the test CA, and runs one query. Address, login and CA path come from load_service_env, and the
 * test fails if that reports an error. Options are set on the handle before connecting, and the
 * deleters release the handle and result on every way out, including a failed assertion.
 */
#include <gtest/gtest.h>
#include <mysql.h>

#include <memory>
#include <string>

#include "tests/services/service_env.hpp"

namespace vennart {
namespace {

struct MysqlClose {
    void operator()(MYSQL* conn) const { mysql_close(conn); }
};
struct MysqlResultFree {
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};

TEST(MariadbService, PasswordLoginOverVerifiedTlsAnswersQuery) {
    auto env = load_service_env({"VENNART_TEST_MARIADB_HOST", "VENNART_TEST_MARIADB_PORT",
                                 "VENNART_TEST_MARIADB_USER", "VENNART_TEST_MARIADB_PASSWORD",
                                 "VENNART_TEST_MARIADB_DATABASE", "VENNART_TEST_CA_CERT"});
    ASSERT_TRUE(env) << env.error();

    std::unique_ptr<MYSQL, MysqlClose> conn(mysql_init(nullptr));
    ASSERT_NE(conn, nullptr);
    unsigned int timeout_s = 10;
    // Forces TCP, because the client library may otherwise use a Unix socket when the host is
    // localhost.
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    my_bool verify = 1;
    ASSERT_EQ(mysql_optionsv(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout_s), 0);
    ASSERT_EQ(mysql_optionsv(conn.get(), MYSQL_OPT_PROTOCOL, &protocol), 0);
    ASSERT_EQ(mysql_optionsv(conn.get(), MYSQL_OPT_SSL_CA, env->at("VENNART_TEST_CA_CERT").c_str()), 0);
    ASSERT_EQ(mysql_optionsv(conn.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify), 0);

    const unsigned int port = std::stoul(env->at("VENNART_TEST_MARIADB_PORT"));
    ASSERT_NE(mysql_real_connect(conn.get(), env->at("VENNART_TEST_MARIADB_HOST").c_str(),
                                 env->at("VENNART_TEST_MARIADB_USER").c_str(),
                                 env->at("VENNART_TEST_MARIADB_PASSWORD").c_str(),
                                 env->at("VENNART_TEST_MARIADB_DATABASE").c_str(), port, nullptr, 0),
              nullptr)
        << mysql_error(conn.get());
    const char* cipher = mysql_get_ssl_cipher(conn.get());
    // A null cipher means a plain connection, so this confirms that TLS was really negotiated.
    ASSERT_NE(cipher, nullptr) << "the session is not encrypted";
    EXPECT_STRNE(cipher, "");

    ASSERT_EQ(mysql_query(conn.get(), "SELECT 1"), 0) << mysql_error(conn.get());
    // Declared after the connection, so the result is freed before the connection closes.
    std::unique_ptr<MYSQL_RES, MysqlResultFree> result(mysql_store_result(conn.get()));
    ASSERT_NE(result, nullptr) << mysql_error(conn.get());
    MYSQL_ROW row = mysql_fetch_row(result.get());
    ASSERT_NE(row, nullptr);
    // Values arrive as text, hence the string "1".
    EXPECT_STREQ(row[0], "1");
}

}  // namespace
}  // namespace vennart
