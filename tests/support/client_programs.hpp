// The engines' own command-line clients (psql, mariadb, sqlite3) loading a script file as a person
// restoring it by hand would, stopping at the first error.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/test_servers.hpp"

namespace vennart::test {

// A text as one word of a POSIX shell command.
inline std::string shell_word(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

// Runs a shell command; answers what it printed (standard error too), with its exit status when that is
// not 0, so that a clean run answers "".
inline std::string run_client(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "<popen failed>";
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0) out += "<exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ">";
    return out;
}

// psql as the test server's password user, running `file` in its test database; what its statements
// answer is left out.
inline std::string psql_file(const std::string& file) {
    const TestServer& server = kPostgresServer;
    return run_client("PGPASSWORD=" + shell_word(server.password()) +
                      " psql -X -q -At -o /dev/null -v ON_ERROR_STOP=1 -h " +
                      shell_word(server.setting("HOST")) + " -p " + server.setting("PORT") + " -U " +
                      shell_word(server.setting("USER")) + " -d " + shell_word(server.setting("DATABASE")) +
                      " -f " + shell_word(file));
}

// The mariadb client as the test server's password user, running `file` in `database`.
inline std::string mariadb_file(const std::string& database, const std::string& file) {
    const TestServer& server = kMariadbServer;
    return run_client("MYSQL_PWD=" + shell_word(server.password()) + " mariadb --no-defaults -h " +
                      shell_word(server.setting("HOST")) + " -P " + server.setting("PORT") + " -u " +
                      shell_word(server.setting("USER")) + " " + shell_word(database) + " < " +
                      shell_word(file));
}

// The mariadb-dump of one database as the test server's password user, with its default options.
inline std::string mariadb_dump(const std::string& database, const std::string& file) {
    const TestServer& server = kMariadbServer;
    return run_client("MYSQL_PWD=" + shell_word(server.password()) + " mariadb-dump --no-defaults -h " +
                      shell_word(server.setting("HOST")) + " -P " + server.setting("PORT") + " -u " +
                      shell_word(server.setting("USER")) + " " + shell_word(database) + " > " +
                      shell_word(file));
}

// The sqlite3 shell running `file` in the database file `database`.
inline std::string sqlite3_file(const std::string& database, const std::string& file) {
    return run_client("sqlite3 -bail " + shell_word(database) + " < " + shell_word(file));
}

}  // namespace vennart::test
