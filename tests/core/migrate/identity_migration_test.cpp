// The identity migration against temporary folders and the real test keyring (the private Secret Service
// of scripts/test-services); it refuses to run against any other keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/migrate/identity_migration.hpp"
#include "core/profile/ids.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/conn/conn_test_support.hpp"
#include "tests/services/service_env.hpp"

namespace vennart {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_file;
using test::TempDir;
using test::write_file;

// Every file below a folder with its bytes and mode, to prove a folder was left as it was.
std::map<std::string, std::pair<std::string, unsigned>> snapshot(const fs::path& dir) {
    std::map<std::string, std::pair<std::string, unsigned>> files;
    std::error_code ec;
    // An absent folder gives an empty map, while an existing empty one still has the entry with
    // the empty key. A comparison of two snapshots therefore also notices that the folder itself
    // was created or removed.
    if (!fs::exists(dir, ec)) return files;
    files[""] = {"", mode_of(dir)};
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const auto rel = fs::relative(entry.path(), dir).string();
        // Subfolders are kept with empty bytes, so only their path and mode are compared.
        files[rel] = {entry.is_regular_file() ? read_file(entry.path()) : "", mode_of(entry.path())};
    }
    return files;
}

// Reads one entry and gives nullopt both when it is absent and when the read fails. A failed read
// also records a test failure, so a check that expects nullopt can't pass just because the keyring
// was unreachable.
std::optional<std::string> keyring_value(std::string_view service, const std::string& account) {
    auto got = keychain_read_service(service, account);
    EXPECT_TRUE(got) << got.error();
    if (!got || !*got) return std::nullopt;
    return std::string((*got)->view());
}

// References to put into a former profile, not the secrets themselves. An unset member leaves its
// key out of the JSON, whereas an empty string is still written, as an empty reference.
struct SecretRefs {
    std::optional<std::string> password;
    std::optional<std::string> ssl_passphrase;
    std::optional<std::string> ssh_password;
    std::optional<std::string> ssh_passphrase;
};

// A former profile as the former product wrote it; the ssh part's references only when given.
std::string profile_json(const std::string& id, const SecretRefs& refs) {
    // Each piece brings its own leading comma, so an absent reference adds nothing and the JSON
    // around it stays valid. The value is inserted without escaping, so a reference must not
    // contain quotes or backslashes.
    auto opt = [](const char* key, const std::optional<std::string>& v) {
        return v ? fmt::format(",\n    \"{}\": \"{}\"", key, *v) : std::string();
    };
    std::string ssh;
    if (refs.ssh_password || refs.ssh_passphrase) {
        ssh = fmt::format(",\n    \"ssh\": {{\"enabled\": false, \"port\": null{}{}}}",
                          opt("password_secret_ref", refs.ssh_password),
                          opt("passphrase_secret_ref", refs.ssh_passphrase));
    }
    return fmt::format(
        "  {{\n    \"id\": \"{}\",\n    \"name\": \"Profile {}\",\n    \"engine\": \"postgres\",\n"
        "    \"host\": \"db.example\"{}{},\n    \"read_only_pref\": false,\n    \"pinned\": false{}\n  }}",
        id, id.substr(0, 8), opt("ssl_client_identity_passphrase_secret_ref", refs.ssl_passphrase),
        opt("secret_ref", refs.password), ssh);
}

// Puts a comma before each profile except the first. An empty list gives brackets with only line
// breaks between them, which is still a valid empty array.
std::string profiles_json(const std::vector<std::string>& profiles) {
    std::string out = "[\n";
    for (std::size_t i = 0; i < profiles.size(); ++i) out += (i ? ",\n" : "") + profiles[i];
    return out + "\n]";
}

// A complete record in the exact bytes the serializer must produce, including key order, two-space
// indents and no final newline. Other tests build variants by searching this text and replacing
// parts of it, so a change of wording here must be carried over to their search strings.
const std::string kValidRecord =
    "{\n  \"status\": \"success\",\n  \"from_identifier\": \"dev.local.qorvex\",\n"
    "  \"to_identifier\": \"com.vennart.desktop\",\n  \"from_data_dir\": \"/a/qorvex\",\n"
    "  \"to_data_dir\": \"/a/Vennart\",\n  \"migrated_at\": \"2024-05-01T10:00:00.123+00:00\",\n"
    "  \"secrets_migrated\": 2,\n  \"secrets_missing\": 0,\n  \"connections_copied\": true,\n"
    "  \"secrets_file_copied\": false\n}";

// Joins the former and the current keyring service with the clean-up of what a test puts there.
// Profile ids and former references are drawn from new_id and former_ref, which remember them, and
// TearDown deletes the matching entries. An id or reference made in another way would leave its
// secrets in the keyring after the test.
class IdentityMigration : public ::testing::Test {
  public:
    // A fatal assertion here keeps the test body from running, but GoogleTest still calls
    // TearDown. Both lists are empty at that point, so nothing is deleted from a keyring that
    // failed the check.
    void SetUp() override {
        auto env = load_service_env({"VENNART_TEST_DBUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"});
        ASSERT_TRUE(env) << env.error();
        // Anything else would be the desktop's own keyring, whose real former entries these tests write.
        ASSERT_EQ(env->at("DBUS_SESSION_BUS_ADDRESS"), env->at("VENNART_TEST_DBUS_ADDRESS"))
            << "DBUS_SESSION_BUS_ADDRESS is not the test bus: source the test services' env file";
    }

    void TearDown() override {
        // Results are ignored because many of these entries need not exist: some references are
        // deliberately left without a secret, and most profiles carry fewer than four. This also
        // runs after a failed assertion in the test body.
        for (const auto& ref : former_refs_) (void)former_->secret_delete(ref);
        for (const auto& id : ids_) {
            for (const auto& account :
                 {password_account(id), ssh_password_account(id), ssh_passphrase_account(id),
                  ssl_client_identity_passphrase_account(id)}) {
                (void)current_->secret_delete(account);
            }
        }
    }

    std::string new_id() { return ids_.emplace_back(new_uuid_v4()); }
    // A reference no other test uses; with a value it is stored under the former service.
    std::string former_ref(std::string_view what, std::optional<std::string> value = std::nullopt) {
        // The copy matters: a reference into the vector would dangle once a later call makes it
        // grow.
        auto ref = former_refs_.emplace_back(fmt::format("qorvex-{}:{}", what, new_uuid_v4()));
        // Leaving the value out is how a test makes a reference whose former secret is missing.
        // The name is still remembered, and deleting it later does no harm to the test.
        if (value) {
            EXPECT_TRUE(former_->secret_put(ref, *value));
        }
        return ref;
    }

    MigrationOutcome migrate(const fs::path& old_dir, const fs::path& new_dir) {
        return migrate_identity(old_dir, new_dir, *former_, *current_);
    }

    // This store is bound to the former service name, while the one below takes the default
    // service. Results are read back through keyring_value with an explicit service name, so a
    // secret written to the wrong side would be noticed.
    std::shared_ptr<SecretStore> former_ = keyring_secret_store(kFormerSecretService);
    std::shared_ptr<SecretStore> current_ = keyring_secret_store();
    std::vector<std::string> ids_;
    std::vector<std::string> former_refs_;
};

// Each row builds its own pair of folders, runs the migration once and states both the returned
// outcome and what must then be on disk. The former folder has to stay unchanged in all rows,
// whether the run migrates, skips or fails.
TEST_F(IdentityMigration, OutcomeTable) {
    struct Folders {
        fs::path old_dir;
        fs::path new_dir;
    };
    // record_written says that this run leaves a record that parses, not just that a file is
    // there: the row with a valid record has false although its file exists. connections_copied
    // says that the current profiles end up with the same bytes as the former ones; otherwise they
    // must keep the bytes they had.
    struct Case {
        std::string name;
        std::function<void(IdentityMigration&, const Folders&)> prepare;
        MigrationOutcome expected;
        bool record_written;
        bool connections_copied;
    };
    // The profile carries no references, so a migration that starts from it reports zero secrets
    // migrated and zero missing.
    const auto former_with_one = [](IdentityMigration& t, const Folders& f) {
        fs::create_directories(f.old_dir);
        write_file(f.old_dir / "connections.json", profiles_json({profile_json(t.new_id(), {})}));
    };
    const std::vector<Case> cases = {
        {"no former folder", [](auto&, const Folders&) {}, SkippedNoOld{}, false, false},
        {"former folder without connections.json",
         [](auto&, const Folders& f) {
             fs::create_directories(f.old_dir);
             // A secrets file alone is not enough to count as a former identity, so the outcome is
             // the same as with no folder at all.
             write_file(f.old_dir / "secrets.local.json", "{}");
         },
         SkippedNoOld{}, false, false},
        {"current folder holds a profile",
         [&](IdentityMigration& t, const Folders& f) {
             former_with_one(t, f);
             fs::create_directories(f.new_dir);
             write_file(f.new_dir / "connections.json", profiles_json({profile_json(t.new_id(), {})}));
         },
         SkippedNewNotEmpty{}, false, false},
        {"a valid record",
         [&](IdentityMigration& t, const Folders& f) {
             // The former folder has a profile to offer and the current one has none, so the
             // record alone is what stops this run.
             former_with_one(t, f);
             fs::create_directories(f.new_dir);
             write_file(f.new_dir / "migration.json", kValidRecord);
         },
         SkippedAlreadyDone{}, false, false},
        {"a record whose status is not success",
         [&](IdentityMigration& t, const Folders& f) {
             former_with_one(t, f);
             fs::create_directories(f.new_dir);
             auto text = kValidRecord;
             // Swapping the seven letters of "success" keeps the JSON well formed but makes the
             // record invalid. The migration then runs as if there were no record and replaces it
             // with a valid one.
             text.replace(text.find("success"), 7, "failure");
             write_file(f.new_dir / "migration.json", text);
         },
         Migrated{0, 0, true, false}, true, true},
        {"former list empty",
         [](auto&, const Folders& f) {
             // An empty former list is a finished migration, not a skip: the record is written,
             // with connections_copied false, and no current profile file is created.
             fs::create_directories(f.old_dir);
             write_file(f.old_dir / "connections.json", "[]");
         },
         Migrated{0, 0, false, false}, true, false},
        {"former file blank",
         [](auto&, const Folders& f) {
             fs::create_directories(f.old_dir);
             // A file of whitespace only is treated like an empty list rather than as a parse
             // error.
             write_file(f.old_dir / "connections.json", " \n\t ");
         },
         Migrated{0, 0, false, false}, true, false},
        {"current file blank, a former secret missing",
         [](IdentityMigration& t, const Folders& f) {
             // Two rules in one row: a blank current file counts as holding no profiles and is
             // overwritten, and a reference without a stored secret adds one to the missing count
             // without failing the run.
             fs::create_directories(f.old_dir);
             write_file(f.old_dir / "connections.json",
                        profiles_json({profile_json(t.new_id(), {.password = t.former_ref("absent")})}));
             fs::create_directories(f.new_dir);
             write_file(f.new_dir / "connections.json", "\n");
         },
         Migrated{0, 1, true, false}, true, true},
        {"former file does not parse",
         [](auto&, const Folders& f) {
             fs::create_directories(f.old_dir);
             // This is valid JSON, but the profile lacks its name. The expected text ends before
             // the column, which the prefix comparison leaves open.
             write_file(f.old_dir / "connections.json", "[{\"id\": \"x\"}]");
         },
         Failed{"read old connections.json: missing field `name` at line 1"}, false, false},
        {"a reference the keyring cannot address",
         [](IdentityMigration& t, const Folders& f) {
             // An empty reference differs from a missing secret: the keyring refuses to look it
             // up, so the whole migration fails, with no record written and no profiles copied.
             fs::create_directories(f.old_dir);
             write_file(f.old_dir / "connections.json",
                        profiles_json({profile_json(t.new_id(), {.password = ""})}));
         },
         Failed{"the account name is empty"}, false, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        // Neither folder exists yet; prepare decides which of them the migration will find.
        const Folders f{root / "qorvex", root / "Vennart"};
        c.prepare(*this, f);
        // The state before the run is taken after prepare, so that only changes made by the
        // migration show up.
        const auto old_before = snapshot(f.old_dir);
        const auto current_before = read_file(f.new_dir / "connections.json");
        const bool had_record = fs::exists(f.new_dir / "migration.json");

        const auto outcome = migrate(f.old_dir, f.new_dir);
        if (const auto* failed = std::get_if<Failed>(&c.expected)) {
            // Failure texts end in the reader's or the keyring's own words.
            ASSERT_TRUE(std::holds_alternative<Failed>(outcome)) << migration_outcome_text(outcome);
            EXPECT_TRUE(std::get<Failed>(outcome).reason.starts_with(failed->reason))
                << std::get<Failed>(outcome).reason;
        } else {
            EXPECT_EQ(outcome, c.expected) << migration_outcome_text(outcome);
        }
        // A record placed by prepare must survive a run that writes none. For the row with a valid
        // record this gives false || true, so the file is still expected.
        EXPECT_EQ(fs::exists(f.new_dir / "migration.json"), c.record_written || had_record);
        if (c.record_written) {
            auto record = parse_migration_record(read_file(f.new_dir / "migration.json"));
            ASSERT_TRUE(record);
            EXPECT_EQ(record->connections_copied, c.connections_copied);
            EXPECT_EQ(record->secrets_file_copied, false);
        }
        if (c.connections_copied) {
            EXPECT_EQ(read_file(f.new_dir / "connections.json"), read_file(f.old_dir / "connections.json"));
        } else {
            EXPECT_EQ(read_file(f.new_dir / "connections.json"), current_before);
        }
        EXPECT_EQ(snapshot(f.old_dir), old_before);
    }
}

TEST_F(IdentityMigration, CopiesVerifiedSecretsUnderProfileAccountsAndRecordsOnce) {
    TempDir root;
    const auto old_dir = root / "qorvex";
    const auto new_dir = root / "Vennart";
    fs::create_directories(old_dir);

    // Accented letters, quotes, a space and a symbol outside Latin-1 would expose a lossy
    // conversion or faulty escaping on the way between the two services.
    const std::string shared_value = "p\u00e4ss \"w\u00f6rd\" \u2713";
    const auto shared = former_ref("shared", shared_value);
    const auto ssh_pw = former_ref("sshpw", "ssh secret");
    const auto ssl = former_ref("ssl", "identity pass");
    const auto missing = former_ref("missing");
    const auto a = new_id();
    const auto b = new_id();
    // Two profiles name one former reference; each gets its own current account.
    const std::string old_profiles = profiles_json(
        {profile_json(
             a,
             {.password = shared, .ssl_passphrase = ssl, .ssh_password = ssh_pw, .ssh_passphrase = missing}),
         profile_json(b, {.password = shared})});
    write_file(old_dir / "connections.json", old_profiles);
    // Present so that the run can show it stays behind: no copy may appear in the new folder, and
    // the record must say secrets_file_copied false.
    write_file(old_dir / "secrets.local.json", "{\"connection:x:password\": \"plaintext\"}");
    ::chmod(old_dir.c_str(), 0755);
    // Taken after the mode is set to 0755, so that mode belongs to what the migration must
    // preserve here.
    const auto old_before = snapshot(old_dir);

    const auto outcome = migrate(old_dir, new_dir);
    // Secrets are counted per use, not per distinct reference. Profile a brings the shared
    // password, the SSL passphrase and the SSH password, and profile b brings the shared password
    // again, which makes four; the SSH passphrase of a has no stored secret, which makes one
    // missing.
    const MigrationOutcome expected = Migrated{4, 1, true, false};
    ASSERT_EQ(outcome, expected) << migration_outcome_text(outcome);
    EXPECT_EQ(migration_outcome_text(outcome),
              "Migrated { secrets_migrated: 4, secrets_missing: 1, connections_copied: true, "
              "secrets_file_copied: false }");

    EXPECT_EQ(keyring_value(kSecretService, password_account(a)), shared_value);
    EXPECT_EQ(keyring_value(kSecretService, password_account(b)), shared_value);
    EXPECT_EQ(keyring_value(kSecretService, ssh_password_account(a)), "ssh secret");
    EXPECT_EQ(keyring_value(kSecretService, ssl_client_identity_passphrase_account(a)), "identity pass");
    // A missing secret must leave no entry at all, not an empty one.
    EXPECT_EQ(keyring_value(kSecretService, ssh_passphrase_account(a)), std::nullopt);
    // Nothing is written under the former names for the current service.
    EXPECT_EQ(keyring_value(kSecretService, shared), std::nullopt);

    EXPECT_EQ(read_file(new_dir / "connections.json"), old_profiles);
    // File and folder are limited to their owner, even though the former folder was 0755.
    EXPECT_EQ(mode_of(new_dir / "connections.json"), 0600u);
    EXPECT_EQ(mode_of(new_dir), 0700u);
    EXPECT_FALSE(fs::exists(new_dir / "secrets.local.json"));

    // The time is the one part of the record that can't be known beforehand. It is cut out,
    // checked against its own pattern and put back into the expected text, so that all the rest
    // can be compared byte for byte.
    const auto record_text = read_file(new_dir / "migration.json");
    std::smatch at;
    ASSERT_TRUE(std::regex_search(record_text, at, std::regex("\"migrated_at\": \"([^\"]*)\"")))
        << record_text;
    // The fraction is either absent or has exactly three, six or nine digits, and the offset is
    // written as +00:00 rather than Z.
    EXPECT_TRUE(std::regex_match(
        at[1].str(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
        << at[1];
    EXPECT_EQ(record_text, fmt::format("{{\n"
                                       "  \"status\": \"success\",\n"
                                       "  \"from_identifier\": \"dev.local.qorvex\",\n"
                                       "  \"to_identifier\": \"com.vennart.desktop\",\n"
                                       "  \"from_data_dir\": \"{}\",\n"
                                       "  \"to_data_dir\": \"{}\",\n"
                                       "  \"migrated_at\": \"{}\",\n"
                                       "  \"secrets_migrated\": 4,\n"
                                       "  \"secrets_missing\": 1,\n"
                                       "  \"connections_copied\": true,\n"
                                       "  \"secrets_file_copied\": false\n"
                                       "}}",
                                       old_dir.string(), new_dir.string(), at[1].str()));
    EXPECT_EQ(mode_of(new_dir / "migration.json"), 0600u);

    // The former identity is untouched, on disk and in the keyring.
    EXPECT_EQ(snapshot(old_dir), old_before);
    EXPECT_EQ(keyring_value(kFormerSecretService, shared), shared_value);
    EXPECT_EQ(keyring_value(kFormerSecretService, ssh_pw), "ssh secret");
    EXPECT_EQ(keyring_value(kFormerSecretService, ssl), "identity pass");

    // Once recorded, never again: not even after the current profiles are gone.
    fs::remove(new_dir / "connections.json");
    EXPECT_EQ(migrate(old_dir, new_dir), MigrationOutcome(SkippedAlreadyDone{}));
    EXPECT_FALSE(fs::exists(new_dir / "connections.json"));
}

// A current profile file that exists but cannot be read or parsed is the user's data: it is never replaced.
TEST_F(IdentityMigration, UnreadableCurrentProfilesAreNeverReplaced) {
    // make_current gets the path of the current connections.json and puts something unusable
    // there. reason_start is only a prefix, because the rest of the message may depend on the
    // position or on the system's own wording.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make_current;
        std::string reason_start;
    };
    const std::vector<Case> cases = {
        {"not JSON", [](const fs::path& p) { write_file(p, "[{\"id\": \"half"); },
         "read new connections.json: EOF while parsing a string at line 1"},
        {"not UTF-8", [](const fs::path& p) { write_file(p, "[\"\xff\"]"); },
         "read new connections.json: stream did not contain valid UTF-8"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "read new connections.json: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto old_dir = root / "qorvex";
        const auto new_dir = root / "Vennart";
        fs::create_directories(old_dir);
        fs::create_directories(new_dir);
        const auto id = new_id();
        // The profile refers to a secret that really exists, so the keyring check at the end can
        // tell whether anything was copied before the current file was found unusable.
        write_file(old_dir / "connections.json",
                   profiles_json({profile_json(id, {.password = former_ref("pw", "secret")})}));
        c.make_current(new_dir / "connections.json");
        const auto old_before = snapshot(old_dir);
        // Comparing the whole folder also shows that no migration.json was left behind, which
        // would make later runs skip.
        const auto new_before = snapshot(new_dir);

        const auto outcome = migrate(old_dir, new_dir);
        ASSERT_TRUE(std::holds_alternative<Failed>(outcome)) << migration_outcome_text(outcome);
        EXPECT_TRUE(std::get<Failed>(outcome).reason.starts_with(c.reason_start))
            << std::get<Failed>(outcome).reason;
        EXPECT_EQ(snapshot(old_dir), old_before);
        EXPECT_EQ(snapshot(new_dir), new_before);
        // The failure must come before any secret is written to the current service.
        EXPECT_EQ(keyring_value(kSecretService, password_account(id)), std::nullopt);
    }
}

// The fraction has zero, three, six or nine digits. 120 ms fits in three and gives .120; 1500 us
// is 1.5 ms, which does not fit in three, so it becomes .001500; a single nanosecond needs all
// nine.
TEST(MigrationRecordForm, MigratedAtTakesTheFewestFractionDigitsThatHoldIt) {
    using namespace std::chrono;
    // A whole second on a leap day, so the offset added below is the entire fraction.
    const sys_seconds base = sys_days{2024y / February / 29} + 13h + 45min + 7s;
    // The nanosecond rows convert to the clock's duration without a cast, which compiles only
    // where the system clock counts in nanoseconds.
    const std::vector<std::pair<system_clock::duration, std::string>> cases = {
        {0ns, "2024-02-29T13:45:07+00:00"},
        {120ms, "2024-02-29T13:45:07.120+00:00"},
        {1500us, "2024-02-29T13:45:07.001500+00:00"},
        {1ns, "2024-02-29T13:45:07.000000001+00:00"},
        {999999999ns, "2024-02-29T13:45:07.999999999+00:00"},
    };
    for (const auto& [offset, text] : cases) EXPECT_EQ(format_migrated_at(base + offset), text);
    EXPECT_EQ(format_migrated_at(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

TEST(MigrationRecordForm, WhatCountsAsAValidRecord) {
    // Changes the first occurrence only. If the searched text is not in the record, replace gets
    // npos as its position and throws std::out_of_range, so a stale search string can't go
    // unnoticed.
    auto replaced = [](std::string from, std::string to) {
        auto text = kValidRecord;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The object form may leave out the two copied flags or set them to null, and ignores unknown
    // keys, even ones with duplicates inside. The array form needs all ten elements, so the row
    // with eight is refused. Counts must be non-negative integers: -1 and 0.0 both fail. A known
    // key given twice, text after the closing brace and a time that doesn't parse also make a
    // record invalid.
    const std::vector<std::pair<std::string, bool>> cases = {
        {kValidRecord, true},
        {kValidRecord + " \n", true},
        {replaced(",\n  \"connections_copied\": true,\n  \"secrets_file_copied\": false", ""), true},
        {replaced("\"connections_copied\": true", "\"connections_copied\": null"), true},
        {replaced("\"status\"", "\"extra\": [1, {\"a\": 1, \"a\": 2}],\n  \"status\""), true},
        {R"(["success", "dev.local.qorvex", "com.vennart.desktop", "/a", "/b", "2024-05-01T10:00:00Z", 0, 0, null, true])",
         true},
        {R"(["success", "dev.local.qorvex", "com.vennart.desktop", "/a", "/b", "2024-05-01T10:00:00Z", 0, 0])",
         false},
        {kValidRecord + "x", false},
        {replaced("\"success\"", "\"Success\""), false},
        {replaced("  \"migrated_at\": \"2024-05-01T10:00:00.123+00:00\",\n", ""), false},
        {replaced("2024-05-01T10:00:00.123+00:00", "yesterday"), false},
        {replaced("\"secrets_missing\": 0", "\"secrets_missing\": -1"), false},
        {replaced("\"secrets_missing\": 0", "\"secrets_missing\": 0.0"), false},
        {replaced("\"connections_copied\": true", "\"connections_copied\": \"true\""), false},
        {replaced("\"status\"", "\"to_identifier\": \"x\",\n  \"status\""), false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(parse_migration_record(text).has_value(), valid) << text;
    }

    // The status and the missing count are not set here, yet the text must carry "success" and 0,
    // so a fresh record has to supply them.
    MigrationRecord record;
    record.from_identifier = "dev.local.qorvex";
    record.to_identifier = "com.vennart.desktop";
    record.from_data_dir = "/a/qorvex";
    record.to_data_dir = "/a/Vennart";
    record.migrated_at = "2024-05-01T10:00:00.123+00:00";
    record.secrets_migrated = 2;
    record.connections_copied = true;
    record.secrets_file_copied = false;
    // Both directions are held to the same text, so writer and reader can't drift apart together.
    EXPECT_EQ(serialize_migration_record(record), kValidRecord);
    EXPECT_EQ(parse_migration_record(kValidRecord), record);
}

}  // namespace
}  // namespace vennart
