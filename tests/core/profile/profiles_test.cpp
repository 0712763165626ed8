/*
 * Covers the saved connection list from its JSON text up to the store that edits it, and the rules
 * for hosts, colour tags and TLS files. The text tests fix what the parser accepts, how it words
 * and places its faults, and the one form the writer produces. The store tests build on that:
 * after a successful change the file must equal the serialized list, and after a failed save both
 * must be as before. Files are written in a fresh TempDir, and the shared fixture is only read or
 * copied.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/profile/profiles.hpp"
#include "tests/core/conn/conn_test_support.hpp"

namespace vennart {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The fixture must stay in the writer's own form, with its key order, indentation and escapes, or
// the byte comparison fails. Two tests also rely on it holding three profiles.
const fs::path kFixture = fs::path(VENNART_TEST_FIXTURES) / "connections.json";

TEST(ProfileFile, FixtureReadsAndWritesBackByteForByte) {
    const std::string text = read_file(kFixture);
    ASSERT_FALSE(text.empty());
    auto profiles = load_profiles(text);
    ASSERT_TRUE(profiles) << profiles.error().message;
    ASSERT_EQ(profiles->size(), 3u);

    const auto& pg = (*profiles)[1];
    // The name mixes quotes, a backslash, a tab, a control character and letters beyond ASCII, so
    // that reading and writing must agree on how each is escaped.
    EXPECT_EQ(pg.name, "Reporting \"prod\" \u2014 Z\u00fcrich \\ \t\x1f");
    EXPECT_EQ(pg.engine, EngineKind::postgres);
    EXPECT_EQ(pg.port, 5432);
    EXPECT_EQ(pg.ssl_mode, SslMode::verify_full);
    ASSERT_TRUE(pg.ssh);
    // No default port is filled in on reading. The unset state has to survive, because the writer
    // puts null for it.
    EXPECT_FALSE(pg.ssh->port);
    EXPECT_EQ(pg.ssh->auth, SshAuth::key);
    EXPECT_EQ(pg.ssh->known_hosts_policy, KnownHostsPolicy::strict);
    EXPECT_FALSE(pg.ssh->password_secret_ref);

    const auto& my = (*profiles)[2];
    EXPECT_EQ(my.engine, EngineKind::mysql);
    // Port 0 and an empty database name are values that were given, not missing ones. Treating
    // them as unset would drop them from the output and break the comparison at the end.
    EXPECT_EQ(my.port, 0);
    EXPECT_EQ(my.database, "");
    EXPECT_FALSE(my.ssl_mode);
    ASSERT_TRUE(my.ssh);
    // 65535 is the largest port that fits in 16 bits.
    EXPECT_EQ(my.ssh->port, 65535);

    EXPECT_EQ(serialize_profiles(*profiles), text);
}

TEST(ProfileFile, ReadsLenientFormsAndWritesTheCanonicalOne) {
    // The reader is lenient in several ways at once: keys may come in a different order, `mariadb`
    // is read as `mysql`, null for `port`, `host` or `ssh` means unset, and unknown keys are
    // skipped with whatever is nested in them. The colour tag is kept as it is, since the tag
    // check is not part of loading.
    const std::string in =
        R"( [{"engine":"mariadb","name":"M","id":"x","port":null,"future":{"a":[1,{"b":null}],"c":"\u00e9"},)"
        R"("host":null,"color_tag":"Not A Tag","pinned":false,"ssh":{"enabled":true,"extra":1}},)"
        R"({"id":"y","name":"S","engine":"sqlite","ssh":null}] )";
    auto profiles = load_profiles(in);
    ASSERT_TRUE(profiles) << profiles.error().message;
    // The two flags are written even when false, while unset optional fields of a profile are left
    // out. The SSH port is different and appears as null. An `ssh` object that gave only `enabled`
    // comes back with password login and `accept_new` filled in.
    const std::string expected = R"([
  {
    "id": "x",
    "name": "M",
    "engine": "mysql",
    "read_only_pref": false,
    "pinned": false,
    "color_tag": "Not A Tag",
    "ssh": {
      "enabled": true,
      "port": null,
      "auth": "password",
      "known_hosts_policy": "accept_new"
    }
  },
  {
    "id": "y",
    "name": "S",
    "engine": "sqlite",
    "read_only_pref": false,
    "pinned": false
  }
])";
    EXPECT_EQ(serialize_profiles(*profiles), expected);
}

TEST(ProfileFile, EmptyList) {
    for (const char* text : {"[]", " \n[\n]\t\n"}) {
        auto profiles = load_profiles(text);
        ASSERT_TRUE(profiles) << text;
        EXPECT_TRUE(profiles->empty());
    }
    // The text ends right after the bracket, without a line break, for an empty list as for a
    // filled one.
    EXPECT_EQ(serialize_profiles({}), "[]");
}

TEST(ProfileFile, FaultsNameTheProblemAndItsPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Lines count from 1, and the column is the number of bytes read on that line. In `[1]` the
    // bad value ends at column 2, and in `[{}]` the missing `id` is noticed at the closing brace,
    // column 3. A line break sets the column back to 0, as the raw break inside a string shows. A
    // duplicate key is reported once the key is read, before its value: four spaces and `"id"`
    // make column 8. Values under unknown keys are skipped but must still be valid JSON, hence the
    // cases with `nul` and `-`.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1]", "invalid type: integer `1`, expected struct ConnectionProfile at line 1 column 2"},
        {"[{\"id\":\"a\",\"engine\":\"sqlite\"}]", "missing field `name` at line 1 column 29"},
        {"[{}]", "missing field `id` at line 1 column 3"},
        {"[\n  {\n    \"id\": \"a\",\n    \"id\": \"b\"\n  }\n]", "duplicate field `id` at line 4 column 8"},
        {R"([{"id":"a","name":"n","engine":"oracle"}])",
         "unknown variant `oracle`, expected one of `postgres`, `mariadb`, `mysql`, `sqlite` at line 1 "
         "column 39"},
        {R"([{"id":"a","name":"n","engine":"sqlite","pinned":null}])",
         "invalid type: null, expected a boolean at line 1 column 53"},
        {R"([{"id":"a","name":"n","engine":"sqlite","port":70000}])",
         "invalid value: integer `70000`, expected u16 at line 1 column 52"},
        {R"([{"id":"a","name":"n","engine":"sqlite","port":"5432"}])",
         "invalid type: string \"5432\", expected u16 at line 1 column 53"},
        {R"([{"id":"a","name":"n","engine":"sqlite","ssl_mode":"VERIFY-CA"}])",
         "unknown variant `VERIFY-CA`, expected one of `disable`, `prefer`, `require`, `verify-ca`, "
         "`verify-full` "
         "at line 1 column 62"},
        {R"([{"id":"a","name":"n","engine":"sqlite","ssh":{"known_hosts_policy":"ask"}}])",
         "unknown variant `ask`, expected `strict` or `accept_new` at line 1 column 73"},
        {R"([{"id":"a","name":"n","engine":"sqlite","ssh":{"port":1,"port":2}}])",
         "duplicate field `port` at line 1 column 62"},
        {R"([{"id":"a","name":"n","engine":"sqlite","ssh":[]}])",
         "invalid type: sequence, expected struct SshConfig at line 1 column 48"},
        {R"([{"id":"a","name":"n","engine":"sqlite"}] x)", "trailing characters at line 1 column 43"},
        {R"([{"id":"a","name":"n","engine":"sqlite"},])", "trailing comma at line 1 column 41"},
        {R"([{"id":"a" "name":"n"}])", "expected `,` or `}` at line 1 column 12"},
        {R"([{"id":"a\x"}])", "invalid escape at line 1 column 11"},
        {"[{\"id\":\"a\nb\"}]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {R"([{"id":"a","name":"n","engine":"sqlite","port":01}])", "invalid number at line 1 column 49"},
        {R"([{"id":"a","name":"n","engine":"sqlite","x":nul}])", "expected ident at line 1 column 48"},
        {R"([{"id":"a",)", "EOF while parsing an object at line 1 column 11"},
        {R"([{"id":)", "EOF while parsing a value at line 1 column 7"},
        {R"([{"id":"a)", "EOF while parsing a string at line 1 column 9"},
        {R"([{"id":"a","name":"n","engine":"sqlite"},)", "EOF while parsing a value at line 1 column 41"},
        {R"([{"id":"a",})", "trailing comma at line 1 column 11"},
        {R"([{"id" "a"}])", "expected `:` at line 1 column 8"},
        {R"([{"id":"a",7:1}])", "key must be a string at line 1 column 12"},
        {R"([{"id":"a","name":"n","engine":"sqlite","x":-}])", "invalid number at line 1 column 46"},
        {R"([{"id":"a","name":"n","engine":"sqlite","port":1e999}])",
         "number out of range at line 1 column 52"},
    };
    // The comparison takes the whole message, so a changed word or a position off by one fails,
    // and the JSON text printed with it tells the cases apart.
    for (const auto& c : cases) {
        auto profiles = load_profiles(c.text);
        ASSERT_FALSE(profiles) << c.text;
        EXPECT_EQ(profiles.error().message, c.message) << c.text;
        EXPECT_EQ(profiles.error().code, ErrorCode::Internal);
    }
}

TEST(ProfileFile, DeeplyNestedUnknownValueIsRefused) {
    // The 300 nested arrays sit under an unknown key, so this shows that the depth limit also
    // holds for values that are only skipped. Without a limit, a recursive parser could run out of
    // stack.
    const std::string text = R"([{"id":"a","x":)" + std::string(300, '[') + std::string(300, ']') + "}]";
    auto profiles = load_profiles(text);
    ASSERT_FALSE(profiles);
    // Only the start of the message is compared. The column depends on the exact limit, which this
    // test leaves open.
    EXPECT_TRUE(profiles.error().message.starts_with("recursion limit exceeded at line 1 column "))
        << profiles.error().message;
}

TEST(ProfileFile, StartupLoad) {
    TempDir tmp;
    // A missing file is the normal first start: it gives an empty list, and loading must not
    // create the file.
    auto missing = load_profiles_at_startup(tmp / "connections.json");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    EXPECT_FALSE(fs::exists(tmp / "connections.json"));

    struct Case {
        std::string content;
        std::string message;
    };
    // A file that exists but is empty is a fault, unlike a missing one, because taking it for an
    // empty list would hide lost data. The second content would be proper JSON but for its 0xff
    // byte. It is refused for its encoding, with a message that has no position.
    for (const auto& c : std::vector<Case>{{"", "EOF while parsing a value at line 1 column 0"},
                                           {"[\"\xff\"]", "stream did not contain valid UTF-8"}}) {
        write_file(tmp / "connections.json", c.content);
        auto loaded = load_profiles_at_startup(tmp / "connections.json");
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, c.message);
    }

    // Opening a folder fails with the system's own text, not with a JSON fault and not as a
    // missing file.
    fs::create_directory(tmp / "dir.json");
    auto dir = load_profiles_at_startup(tmp / "dir.json");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message, "Is a directory");

    fs::copy_file(kFixture, tmp / "ok.json");
    auto ok = load_profiles_at_startup(tmp / "ok.json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 3u);
}

// Fills only id, name and engine. The other fields keep their defaults, so two profiles made from
// the same arguments compare equal.
ConnectionProfile profile(std::string id, std::string name) {
    ConnectionProfile p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.engine = EngineKind::sqlite;
    return p;
}

TEST(ProfileStore, UpsertReplacesTheFirstMatchOrAppendsAndSaves) {
    TempDir tmp;
    const auto path = tmp / "data" / "connections.json";
    // The id `a` is there twice on purpose: the store keeps duplicates it is given, and a lookup
    // takes the first. The folder `data` does not exist yet, so the first save has to create it.
    ProfileStore store(path, {profile("a", "first a"), profile("b", "b"), profile("a", "second a")});
    EXPECT_EQ(store.get_profile("a")->name, "first a");
    // Ids are compared exactly, with case.
    EXPECT_FALSE(store.get_profile("A"));

    ASSERT_TRUE(store.upsert_profile(profile("a", "new a")));
    ASSERT_TRUE(store.upsert_profile(profile("c", "c")));
    // Replacing keeps the place in the list: `new a` stands where `first a` was, `second a` is
    // untouched, and only the unknown id `c` goes to the end.
    std::vector<std::string> names;
    for (const auto& p : store.list()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"new a", "b", "second a", "c"}));
    EXPECT_EQ(read_file(path), serialize_profiles(store.list()));
    EXPECT_EQ(test::mode_of(path), 0600u);
    EXPECT_EQ(test::mode_of(tmp / "data"), 0700u);

    // The answer has two layers. The outer one tells whether the save worked, the inner one
    // whether the id was found. Position 1 counts from zero in the list as it was before the
    // removal, which is what putting the profile back needs.
    auto removed = store.remove_profile("b");
    ASSERT_TRUE(removed);
    ASSERT_TRUE(*removed);
    EXPECT_EQ((*removed)->profile.name, "b");
    EXPECT_EQ((*removed)->position, 1u);
    // An unknown id is no error: the outer layer succeeds and the inner one is empty.
    auto none = store.remove_profile("zzz");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(store.list().size(), 3u);
    EXPECT_EQ(read_file(path), serialize_profiles(store.list()));

    // Inserting at the remembered position puts `b` back between `new a` and `second a`, so a
    // removal can be undone without changing the order.
    ASSERT_TRUE(store.insert_profile((*removed)->position, (*removed)->profile));
    names.clear();
    for (const auto& p : store.list()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"new a", "b", "second a", "c"}));
    EXPECT_EQ(read_file(path), serialize_profiles(store.list()));
}

TEST(ProfileStore, FailedSaveChangesNeitherListNorFile) {
    TempDir tmp;
    const auto path = tmp / "connections.json";
    ProfileStore store(path, {});
    ASSERT_TRUE(store.upsert_profile(profile("a", "a")));
    const std::string on_disk = read_file(path);
    // `auto` makes a copy here, so later changes in the store cannot reach it.
    const auto before = store.list();

    // A folder with content where the temporary file must go makes every save fail before the rename.
    fs::create_directory(tmp / ".connections.json.tmp");
    write_file(tmp / ".connections.json.tmp" / "block", "x");

    // The three calls cover replacing, appending and removing. For the removal, false is the outer
    // layer, meaning the save failed, not that the id was unknown. A store that changed its list
    // before saving would fail the comparison with `before`.
    auto changed = profile("a", "renamed");
    EXPECT_FALSE(store.upsert_profile(changed));
    EXPECT_FALSE(store.upsert_profile(profile("b", "b")));
    EXPECT_FALSE(store.remove_profile("a"));
    EXPECT_EQ(store.list(), before);
    EXPECT_EQ(store.get_profile("a")->name, "a");
    EXPECT_EQ(read_file(path), on_disk);

    // Once the obstacle is gone, the same store saves again without being reloaded. The file then
    // holds just the renamed profile, so nothing of the refused `b` was kept for later.
    fs::remove_all(tmp / ".connections.json.tmp");
    ASSERT_TRUE(store.upsert_profile(changed));
    EXPECT_EQ(store.get_profile("a")->name, "renamed");
    EXPECT_EQ(read_file(path), serialize_profiles({changed}));
}

TEST(ProfileRules, LoopbackHosts) {
    for (const char* host : {"localhost", "  LocalHost \t", "127.0.0.1", "127.255.0.9", "::1", "[::1]",
                             " [::1] ", "0:0:0:0:0:0:0:1"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    // Near misses stay outside: short or zero-padded IPv4 forms, the IPv4-mapped IPv6 address, a
    // bracket without its partner, and `localhost` with a trailing dot.
    for (const char* host : {"", "   ", "localhost.", "::ffff:127.0.0.1", "[::1", "::1]", "128.0.0.1",
                             "127.1", "127.0.0.01", "db.example", "[127.0.0.1]x", "10.0.0.1", "::2", "[]"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
    // A missing or blank host gets `prefer` although a blank host is not loopback by the check
    // above, so the default has to treat blank separately. Only a host that is given and is not
    // loopback leads to `require`.
    EXPECT_EQ(default_ssl_mode(std::nullopt), SslMode::prefer);
    EXPECT_EQ(default_ssl_mode(std::string("  ")), SslMode::prefer);
    EXPECT_EQ(default_ssl_mode(std::string(" localhost ")), SslMode::prefer);
    EXPECT_EQ(default_ssl_mode(std::string("db.example")), SslMode::require);
}

TEST(ProfileRules, TrimmingAndColourTags) {
    EXPECT_EQ(trimmed_or_none(std::nullopt), std::nullopt);
    // Trimming goes by Unicode white space, not just ASCII: the ideographic and the no-break space
    // are removed too. Text that is empty after that counts as none, and spaces inside the text
    // are kept.
    EXPECT_EQ(trimmed_or_none(std::string(" \u3000\u00a0 ")), std::nullopt);
    EXPECT_EQ(trimmed_or_none(std::string("\u2003 a b\n")), "a b");

    // The tag is trimmed and lower-cased before it is looked up, and the result is the lower-case
    // form, so ` Sky ` becomes `sky`.
    EXPECT_EQ(check_color_tag(" Sky "), "sky");
    EXPECT_EQ(check_color_tag("CLAY"), "clay");
    EXPECT_EQ(check_color_tag("\u00a0amber\u2009"), "amber");
    for (const char* other : {"", "  ", "teal", "s ky", "slate!", "\u0130slate"}) {
        EXPECT_EQ(check_color_tag(other), std::nullopt) << other;
    }
}

// The answer of a check that must pass, or a text no path has.
std::optional<std::string> passed(const Result<std::optional<std::string>>& checked) {
    // EXPECT_TRUE does not stop the test, so the helper needs a value to return after a refusal.
    // Returning nullopt would look like the right answer in the blank cases, which expect just
    // that.
    EXPECT_TRUE(checked) << checked.error().message;
    return checked ? *checked : std::optional<std::string>("<refused>");
}

TEST(ProfileRules, TlsFileChecks) {
    TempDir tmp;
    // The badly named files are created as well, so that they can be refused only for their names.
    for (const char* name : {"id.P12", "id.pfx", "id.pem", ".p12", "noext", "a.", "ca.pem"})
        write_file(tmp / name, "x");
    fs::create_directory(tmp / "folder.p12");

    // The spaces around the path check the trimming: the expected results and messages hold the
    // path without them.
    auto path = [&](const char* name) {
        return std::optional<std::string>("  " + (tmp / name).string() + " ");
    };
    EXPECT_EQ(passed(check_client_identity_file(path("id.P12"))), (tmp / "id.P12").string());
    EXPECT_EQ(passed(check_client_identity_file(path("id.pfx"))), (tmp / "id.pfx").string());
    // The ending is judged as a file extension. `.p12` is a hidden file's name with no extension,
    // and `a.` has nothing after the dot. Upper-case `P12` passed above.
    for (const char* name : {"id.pem", ".p12", "noext", "a."}) {
        auto checked = check_client_identity_file(path(name));
        ASSERT_FALSE(checked) << name;
        EXPECT_EQ(checked.error().code, ErrorCode::Connect);
        EXPECT_EQ(checked.error().message, "ssl_client_identity_path must be a PKCS#12 file (.p12 or .pfx)");
    }
    // Both names have a proper ending, so they get past the name check and fail on the file
    // itself, one as a folder and one as missing. The message is the same for both.
    for (const char* name : {"folder.p12", "missing.p12"}) {
        auto checked = check_client_identity_file(path(name));
        ASSERT_FALSE(checked) << name;
        EXPECT_EQ(checked.error().message,
                  "ssl_client_identity_path is not a readable file: " + (tmp / name).string());
    }

    EXPECT_EQ(passed(check_root_cert_file(path("ca.pem"))), (tmp / "ca.pem").string());
    // The same folder is refused here under the certificate setting's name, so the message points
    // to the right field.
    auto folder = check_root_cert_file(path("folder.p12"));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, ErrorCode::Connect);
    EXPECT_EQ(folder.error().message,
              "ssl_root_cert_path is not a readable file: " + (tmp / "folder.p12").string());

    // A missing path and one of only spaces both mean the setting is not used. The checks pass
    // with no path, without looking for a file.
    for (auto blank : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
        EXPECT_EQ(passed(check_root_cert_file(blank)), std::nullopt);
        EXPECT_EQ(passed(check_client_identity_file(blank)), std::nullopt);
    }
}

}  // namespace
}  // namespace vennart
