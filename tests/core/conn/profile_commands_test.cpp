/*
 * Runs the connection-profile commands against an AppState whose profiles live in a JSON file in a
 * temporary folder and whose secrets live in a keyring, then checks each answer against the file,
 * the in-memory list and the keyring items. The fixture builds that state and records ids and
 * account names, because keyring items outlive the folder and have to be removed by name at
 * teardown. Further helpers block saves, search the keyring by value, or wrap the secret store to
 * inspect the file around each change. The closing test needs none of this and calls only the
 * request decoders.
 */
#define SECRET_API_SUBJECT_TO_CHANGE  // one item read by its path, for a search that others change meanwhile
// The profile commands against the real keyring (the private Secret Service of scripts/test-services).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "core/conn/app_state.hpp"
#include "core/conn/profile_commands.hpp"
#include "core/profile/ids.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/conn/conn_test_support.hpp"
#include "tests/platform/keyring_test_support.hpp"

namespace vennart {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::secret_tool_lookup;
using test::TempDir;

// The result has two layers: a failed read, and a read that found no item. Both come back as
// nullopt, but the failed read is also recorded as a test failure, so a check that expects nullopt
// cannot pass on a keyring error. An item holding an empty string comes back as "", which is a
// different answer.
std::optional<std::string> keyring_value(const std::string& account) {
    auto got = secret_get(account);
    EXPECT_TRUE(got) << got.error().message;
    if (!got || !*got) return std::nullopt;
    return std::string((*got)->view());
}

// A test must see to it that every id it stores secrets under is in ids_. make_state and upsert
// add theirs; an id made by a duplicate, or used in a save that is meant to fail, is added by the
// test itself.
class ProfileCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        test::require_keyring();
        // The state starts with no profiles. A test that needs stored ones calls make_state again,
        // which replaces this state.
        make_state({});
    }

    // Goes through the four account names derived from each recorded id, whether or not the test
    // stored something there. The results are dropped because an item may never have existed or
    // may already be deleted.
    void TearDown() override {
        for (const auto& id : ids_) {
            for (const auto& account :
                 {password_account(id), ssh_password_account(id), ssh_passphrase_account(id),
                  ssl_client_identity_passphrase_account(id)}) {
                (void)secret_delete(account);
            }
        }
        // These names do not follow from a profile id, so the loop above cannot reach them.
        for (const auto& account : foreign_) (void)secret_delete(account);
    }

    void make_state(std::vector<ConnectionProfile> profiles) {
        // The ids are read first because the vector is moved into the AppState on the next line.
        for (const auto& p : profiles) ids_.push_back(p.id);
        state_ = std::make_unique<AppState>(tmp_.path(), tmp_ / "connections.json", std::move(profiles),
                                            tmp_ / "query", keyring_secret_store());
    }

    // A state holding one SQLite profile whose password field marks a secret.
    ConnectionProfile state_with_marked_profile(const std::string& name) {
        ConnectionProfile p;
        p.id = new_uuid_v4();
        p.name = name;
        p.engine = EngineKind::sqlite;
        // Only the mark is set; no item is stored. The profile claims a password that the keyring
        // lacks until a test puts one there.
        p.secret_ref = password_account(p.id);
        make_state({p});
        return p;
    }

    // A keyring item no profile owns, such as another program's or the query store's.
    std::string foreign_account(const std::string& value) {
        // A fresh UUID keeps the name apart from the accounts of other tests that use the same
        // keyring.
        auto account = "foreign-" + new_uuid_v4();
        foreign_.push_back(account);
        EXPECT_TRUE(secret_put(account, value));
        return account;
    }

    // Static so that the command lambdas of the failed-save test can call it without holding the
    // fixture.
    static ConnectionUpsertRequest request(const std::string& json) {
        auto decoded = read_connection_upsert_request(boost::json::parse(json));
        EXPECT_TRUE(decoded) << decoded.error().message;
        return std::move(*decoded);
    }

    // Takes JSON through the decoder and then the command, as a caller would. The id is read from
    // the answer because the command makes one when the request has none. Saving one profile
    // several times records its id repeatedly, which only makes teardown delete the same accounts
    // again.
    ConnectionSummary upsert(const std::string& json) {
        auto saved = connection_upsert(*state_, request(json));
        EXPECT_TRUE(saved) << saved.error().message;
        if (!saved) return {};
        ids_.push_back(saved->id);
        return *saved;
    }

    ConnectionSummary set_prefs(const std::string& json, const std::string& id) {
        auto r = read_connection_prefs_request(boost::json::parse(json));
        EXPECT_TRUE(r) << r.error().message;
        // The decoder insists on an `id` field, so the callers' JSON carries an empty one and the
        // real id is put in here.
        r->id = id;
        auto saved = connection_set_prefs(*state_, *r);
        EXPECT_TRUE(saved) << saved.error().message;
        return saved ? *saved : ConnectionSummary{};
    }

    TempDir tmp_;
    std::unique_ptr<AppState> state_;
    std::vector<std::string> ids_;
    std::vector<std::string> foreign_;
};

TEST_F(ProfileCommands, UpsertStoresThePasswordInTheKeyringOnly) {
    auto s = upsert(
        R"({"name":"Local","engine":"sqlite","sqlite_path":"  /tmp/app.db \n","password":"s3cret pw"})");
    // The fixed 4 and the [89ab] are the version and variant digits of a random (version 4) UUID.
    EXPECT_TRUE(std::regex_match(
        s.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << s.id;
    EXPECT_TRUE(s.has_secret);
    EXPECT_EQ(s.sqlite_path, "/tmp/app.db");
    // SQLite has no TLS connection, so no mode is filled in when the request gives none.
    EXPECT_FALSE(s.ssl_mode);
    // The JSON form may tell that a password exists, but neither its value nor the account it is
    // kept under.
    const std::string json = connection_summary_json(s);
    EXPECT_EQ(json.find("secret_ref"), std::string::npos) << json;
    EXPECT_EQ(json.find("s3cret"), std::string::npos) << json;

    // The account name is spelled out here instead of built with password_account: a change of the
    // naming scheme would strand items stored earlier, and this makes it fail the test.
    auto found = secret_tool_lookup("connection:" + s.id + ":password");
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, "s3cret pw");

    const std::string file = read_file(tmp_ / "connections.json");
    EXPECT_NE(file.find("\"secret_ref\": \"connection:" + s.id + ":password\""), std::string::npos) << file;
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    // Owner read and write only, even though the file holds account names and no secret values.
    EXPECT_EQ(test::mode_of(tmp_ / "connections.json"), 0600u);
}

// One profile with all four kinds of secret goes through the commands in turn, and later steps
// build on earlier ones: the copy's name comes from the rename, the refused colour is checked
// against the tag set just before, and the copy must outlive its source.
TEST_F(ProfileCommands, ListRenameDuplicatePrefsRevealDelete) {
    auto s = upsert(R"({"name":"Reports","engine":"postgres","host":" LocalHost ","port":5432,
        "password":"db-pw","ssl_client_identity_passphrase":"p12-pw",
        "ssh":{"enabled":true,"host":"bastion","auth":"password"},
        "ssh_secrets":{"password":"ssh-pw","passphrase":"key-pw"}})");
    const std::string id = s.id;
    // " LocalHost " is trimmed and matched without regard to case, so it counts as a local host
    // and gets prefer. A remote host gets require.
    EXPECT_EQ(s.ssl_mode, SslMode::prefer);
    ASSERT_TRUE(s.ssh);
    // The request named no accounts. The names are formed from the profile's id because a secret
    // was supplied for each.
    EXPECT_EQ(s.ssh->password_secret_ref, "ssh-password:" + id);
    EXPECT_EQ(s.ssh->passphrase_secret_ref, "ssh-passphrase:" + id);
    EXPECT_EQ(s.ssl_client_identity_passphrase_secret_ref, "ssl-client-identity-passphrase:" + id);

    auto listed = connection_list(*state_);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0], s);

    auto renamed = connection_rename(*state_, {.id = id, .name = "  x  "});
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "x");
    // U+3000 is the ideographic space, so trimming has to know blanks beyond ASCII. The second
    // entry has both an unknown id and a blank name and still gets the name error, which fixes the
    // order: the name is checked before the profile is looked up.
    for (const auto& bad : std::vector<ConnectionRenameRequest>{{id, " \u3000 "}, {"no-such-id", "  "}}) {
        auto refused = connection_rename(*state_, bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::Syntax);
        EXPECT_EQ(refused.error().message, "name is required");
    }
    // The same unknown id with a usable name gets past the name check and fails at the lookup,
    // with a different error code.
    auto unknown = connection_rename(*state_, {.id = "no-such-id", .name = "y"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, ErrorCode::Connect);
    EXPECT_EQ(unknown.error().message, "profile not found");

    auto copy = connection_duplicate(*state_, {.id = id});
    ASSERT_TRUE(copy) << copy.error().message;
    // The command made this id itself, so teardown learns of it only here.
    ids_.push_back(copy->id);
    EXPECT_NE(copy->id, id);
    EXPECT_EQ(copy->name, "x (copy)");
    EXPECT_TRUE(copy->has_secret);
    EXPECT_EQ(copy->ssl_client_identity_passphrase_secret_ref, "ssl-client-identity-passphrase:" + copy->id);
    EXPECT_EQ(copy->ssh->password_secret_ref, "ssh-password:" + copy->id);
    EXPECT_EQ(copy->ssh->passphrase_secret_ref, "ssh-passphrase:" + copy->id);
    // Each secret is stored a second time under the copy's own accounts instead of being shared
    // with the source. That is what lets the source be deleted further down without harm to the
    // copy.
    EXPECT_EQ(keyring_value(password_account(copy->id)), "db-pw");
    EXPECT_EQ(keyring_value(ssl_client_identity_passphrase_account(copy->id)), "p12-pw");
    EXPECT_EQ(keyring_value(ssh_password_account(copy->id)), "ssh-pw");
    EXPECT_EQ(keyring_value(ssh_passphrase_account(copy->id)), "key-pw");
    // The copy is appended to the end of the list.
    EXPECT_EQ(state_->profile_store.list().back().id, copy->id);

    auto tagged = set_prefs(R"({"id":"","color_tag":"Amber","pinned":true})", id);
    EXPECT_EQ(tagged.color_tag, "amber");
    EXPECT_TRUE(tagged.pinned);
    // Kept to show that the refusal below leaves even the bytes of the file alone.
    const std::string before_refusal = read_file(tmp_ / "connections.json");
    // Decoding accepts the unknown colour and the command refuses it. The set_prefs helper expects
    // success, so these steps are written out.
    auto teal =
        read_connection_prefs_request(boost::json::parse(R"({"id":"","color_tag":"teal","pinned":false})"));
    ASSERT_TRUE(teal);
    teal->id = id;
    auto refused = connection_set_prefs(*state_, *teal);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Syntax);
    EXPECT_EQ(refused.error().message, "color_tag must be one of: slate, sage, clay, sky, rose, amber");
    // The refused request also asked for pinned false. Neither half may be applied, so the stored
    // amber and the pin both stand.
    EXPECT_EQ(state_->profile_store.get_profile(id)->color_tag, "amber");
    EXPECT_TRUE(state_->profile_store.get_profile(id)->pinned);
    EXPECT_EQ(read_file(tmp_ / "connections.json"), before_refusal);
    // A tag of blanks only removes the stored one.
    EXPECT_FALSE(set_prefs(R"({"id":"","color_tag":"  "})", id).color_tag);
    // The clear flag wins over a colour sent in the same request.
    EXPECT_FALSE(set_prefs(R"({"id":"","color_tag":"sky","clear_color_tag":true})", id).color_tag);
    // The request may also be an array with its fields by position. This one ends before the pin,
    // and a pin that was not sent keeps its stored value.
    EXPECT_TRUE(set_prefs(R"(["", null])", id).pinned);

    auto revealed = connection_reveal_secrets(*state_, {.id = id});
    ASSERT_TRUE(revealed) << revealed.error().message;
    // The client identity passphrase "p12-pw" is stored for this profile but is not part of what a
    // reveal returns.
    EXPECT_EQ(revealed_secrets_json(*revealed),
              R"({"password":"db-pw","ssh_password":"ssh-pw","ssh_passphrase":"key-pw"})");

    ASSERT_TRUE(connection_delete(*state_, {.id = id}));
    for (const auto& account : {password_account(id), ssl_client_identity_passphrase_account(id),
                                ssh_password_account(id), ssh_passphrase_account(id)}) {
        EXPECT_EQ(keyring_value(account), std::nullopt) << account;
    }
    // Same value as before the source was deleted: the delete went only to accounts of the
    // source's id.
    EXPECT_EQ(keyring_value(password_account(copy->id)), "db-pw");
    ASSERT_EQ(state_->profile_store.list().size(), 1u);
    auto again = connection_delete(*state_, {.id = id});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "profile not found");
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two lambdas have different types and the braced list has no common element type.
    for (auto* command :
         {+[](AppState& s) { return connection_duplicate(s, {.id = "nope"}).error().message; },
          +[](AppState& s) { return connection_reveal_secrets(s, {.id = "nope"}).error().message; }}) {
        EXPECT_EQ(command(*state_), "profile not found");
    }
}

TEST_F(ProfileCommands, RequestsCannotNameAnotherAccount) {
    const auto victim = foreign_account("victim-secret");
    // Both SSH clear flags are set along with the foreign names. If the command followed those
    // names, it would delete the victim's item, which the keyring check below would show.
    auto s = upsert(R"({"name":"n","engine":"mysql","host":"db.example","secret_ref":")" + victim +
                    R"(","ssh":{"enabled":true,"password_secret_ref":")" + victim +
                    R"(","passphrase_secret_ref":")" + victim +
                    R"("},"ssh_secrets":{"clear_password":true,"clear_passphrase":true}})");
    EXPECT_FALSE(s.has_secret);
    // No mode was sent and db.example is not a local host, so the stricter mode is chosen.
    EXPECT_EQ(s.ssl_mode, SslMode::require);
    ASSERT_TRUE(s.ssh);
    EXPECT_FALSE(s.ssh->password_secret_ref);
    EXPECT_FALSE(s.ssh->passphrase_secret_ref);
    EXPECT_EQ(keyring_value(victim), "victim-secret");

    // Sent back without secrets, as the editor does with the account names it was shown.
    s = upsert(R"({"id":")" + s.id +
               R"(","name":"n","engine":"mysql","ssh":{"enabled":true,"password_secret_ref":")" + victim +
               R"("}})");
    EXPECT_FALSE(s.ssh->password_secret_ref);
    auto revealed = connection_reveal_secrets(*state_, {.id = s.id});
    ASSERT_TRUE(revealed);
    // A secret that does not exist is left out of the object instead of appearing as null.
    EXPECT_EQ(revealed_secrets_json(*revealed), "{}");
    ASSERT_TRUE(connection_delete(*state_, {.id = s.id}));
    // The delete, too, works from account names built from the id, so the foreign item survives
    // it.
    EXPECT_EQ(keyring_value(victim), "victim-secret");
}

// A profile file may name an account that is not the profile's own (edited by hand, or by another
// program). Such a name is not followed, and the profile then has no such secret anywhere: its summary
// lists none, a reveal finds none, and a duplicate copies none.
TEST_F(ProfileCommands, StoredNamesOfOtherAccountsCountAsNoSecret) {
    const auto victim = foreign_account("victim-secret");
    ConnectionProfile p;
    p.id = new_uuid_v4();
    p.name = "hand-edited";
    p.engine = EngineKind::postgres;
    // The password and the SSH password point at the foreign item while the passphrase names the
    // profile's own account, so refused and accepted names are tested side by side in one profile.
    p.secret_ref = victim;
    p.ssh = SshConfig{};
    p.ssh->password_secret_ref = victim;
    p.ssh->passphrase_secret_ref = ssh_passphrase_account(p.id);
    make_state({p});
    // An item exists under the profile's own SSH password account, but the profile names another.
    // The checks below show that the commands do not fall back to this item in place of the
    // refused name.
    ASSERT_TRUE(secret_put(ssh_password_account(p.id), "own-ssh-pw"));
    ASSERT_TRUE(secret_put(ssh_passphrase_account(p.id), "own-passphrase"));

    const auto listed = connection_list(*state_);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_FALSE(listed->front().has_secret);
    ASSERT_TRUE(listed->front().ssh);
    EXPECT_FALSE(listed->front().ssh->password_secret_ref);
    EXPECT_EQ(listed->front().ssh->passphrase_secret_ref, ssh_passphrase_account(p.id));
    auto revealed = connection_reveal_secrets(*state_, {.id = p.id});
    ASSERT_TRUE(revealed);
    EXPECT_EQ(revealed_secrets_json(*revealed), R"({"ssh_passphrase":"own-passphrase"})");

    auto copy = connection_duplicate(*state_, {.id = p.id});
    ASSERT_TRUE(copy);
    ids_.push_back(copy->id);
    EXPECT_FALSE(copy->has_secret);
    EXPECT_FALSE(copy->ssh->password_secret_ref);
    // The unnamed "own-ssh-pw" is not carried over to the copy either.
    EXPECT_EQ(keyring_value(ssh_password_account(copy->id)), std::nullopt);
    EXPECT_EQ(keyring_value(ssh_passphrase_account(copy->id)), "own-passphrase");

    ASSERT_TRUE(connection_delete(*state_, {.id = p.id}));
    EXPECT_EQ(keyring_value(victim), "victim-secret");
    // The delete clears this account although the profile did not name it, so no orphaned secret
    // stays behind.
    EXPECT_EQ(keyring_value(ssh_password_account(p.id)), std::nullopt);
}

TEST_F(ProfileCommands, UpsertRulesForExistingAndNewProfiles) {
    struct Case {
        std::string request;
        std::optional<SslMode> mode;
    };
    for (const auto& c :
         std::vector<Case>{{R"({"name":"a","engine":"postgres"})", SslMode::prefer},
                           {R"({"name":"a","engine":"mariadb","host":" ::1 "})", SslMode::prefer},
                           {R"({"name":"a","engine":"postgres","host":"10.1.2.3"})", SslMode::require},
                           {R"({"name":"a","engine":"sqlite","host":"10.1.2.3"})", std::nullopt},
                           {R"({"name":"a","engine":"sqlite","ssl_mode":"disable"})", SslMode::disable}}) {
        EXPECT_EQ(upsert(c.request).ssl_mode, c.mode) << c.request;
    }

    auto s = upsert(R"({"id":"not a uuid","name":" spaced ","engine":"postgres","host":"remote.example",
        "pinned":true,"color_tag":"  Sage ","password":""})");
    // An id from the request is used as it stands, without a check that it is a UUID.
    EXPECT_EQ(s.id, "not a uuid");
    // Upsert keeps the blanks around a name; a rename trims them.
    EXPECT_EQ(s.name, " spaced ");
    EXPECT_EQ(s.color_tag, "sage");
    // An empty password is a value to store, not a sign for no password or for leaving the old one
    // alone.
    EXPECT_TRUE(s.has_secret);
    EXPECT_EQ(keyring_value(password_account(s.id)), "");

    // Saved again without TLS mode, pin or tag: the stored ones stay; a host left out is cleared.
    s = upsert(R"({"id":"not a uuid","name":"n","engine":"postgres","color_tag":"teal"})");
    // With the host now absent, a new derivation would give prefer. Still finding require shows
    // that the stored mode goes before the derived one.
    EXPECT_EQ(s.ssl_mode, SslMode::require);
    EXPECT_TRUE(s.pinned);
    // Upsert does not refuse an unknown colour as the prefs command does: "teal" is dropped, and
    // the earlier "sage" does not come back in its place.
    EXPECT_FALSE(s.color_tag);
    EXPECT_FALSE(s.host);
    // Leaving the password out keeps the stored one; it takes clear_password to remove it.
    EXPECT_TRUE(s.has_secret);

    s = upsert(R"({"id":"not a uuid","name":"n","engine":"postgres","clear_password":true,
        "ssh":{"enabled":false},"ssh_secrets":{"password":"written anyway"}})");
    EXPECT_FALSE(s.has_secret);
    EXPECT_EQ(keyring_value(password_account(s.id)), std::nullopt);
    // Disabling SSH drops the whole section, yet the SSH password of the same request is still
    // written. The item then exists without a name in the profile.
    EXPECT_FALSE(s.ssh);
    EXPECT_EQ(keyring_value(ssh_password_account(s.id)), "written anyway");
    // Deleting the profile takes that unmarked SSH secret with it.
    ASSERT_TRUE(connection_delete(*state_, {.id = s.id}));
    EXPECT_EQ(keyring_value(ssh_password_account(s.id)), std::nullopt);
}

TEST_F(ProfileCommands, DuplicateOfAMissingSecretHasNone) {
    const auto p = state_with_marked_profile("src");
    auto copy = connection_duplicate(*state_, {.id = p.id});
    ASSERT_TRUE(copy);
    ids_.push_back(copy->id);
    // The copy's mark follows what was actually read from the keyring, not the mark on the source.
    EXPECT_FALSE(copy->has_secret);
    // The source keeps its mark: duplicating does not correct the profile it reads from.
    EXPECT_TRUE(summarize_profile(*state_->profile_store.get_profile(p.id)).has_secret);
}

// Makes the profile file of a folder impossible to save while it lives. As root, whom file modes do not
// stop, the folder is made immutable; otherwise a folder takes the place of the save's temporary file.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
        immutable_ = set_immutable(true);
        if (!immutable_) {
            fs::create_directory(folder_ / ".connections.json.tmp");
            // A file inside keeps the folder from being removed by a plain rmdir or replaced by a
            // rename.
            test::write_file(folder_ / ".connections.json.tmp" / "block", "x");
        }
    }
    // Must run before the temporary folder is cleaned up, since nothing can be deleted from an
    // immutable folder, even by root.
    ~ReadOnlyFolder() {
        if (immutable_) {
            set_immutable(false);
        } else {
            // The overload with an error code reports failure without throwing, which matters
            // because an exception leaving a destructor ends the process.
            std::error_code ignored;
            fs::remove_all(folder_ / ".connections.json.tmp", ignored);
        }
    }
    // A copy's destructor would lift the block while the first object still relies on it.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  private:
    // Reads the folder's flags, changes the one bit and writes them back, so its other attributes
    // survive. False means that a step failed, which the constructor takes as the cue for its
    // other method.
    bool set_immutable(bool on) const {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    fs::path folder_;
    // Remembers which method took effect, so that the destructor undoes that one.
    bool immutable_ = false;
};

// Each accounts' value, none for no item.
std::vector<std::optional<std::string>> keyring_values(const std::vector<std::string>& accounts) {
    std::vector<std::optional<std::string>> values;
    for (const auto& account : accounts) values.push_back(keyring_value(account));
    return values;
}

// The order counts: the failed-save test takes element 0 as the password.
std::vector<std::string> accounts_of(const std::string& id) {
    return {password_account(id), ssl_client_identity_passphrase_account(id), ssh_password_account(id),
            ssh_passphrase_account(id)};
}

// The accounts of the application's service whose item holds exactly this value, in order. Other tests add
// and delete items of the service meanwhile, and libsecret's own search fails whole when one of the items
// it found is gone before it is read: the items are found by path and read one at a time, skipping the
// ones that went.
std::vector<std::string> accounts_holding(const std::string& value) {
    std::vector<std::string> found;
    GError* error = nullptr;
    // Secrets travel over a session with the service, so one is opened together with the
    // connection for the item loads below.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        // The empty list returned here could match a caller's expectation, so the failure is
        // recorded as well.
        ADD_FAILURE() << "keyring unreachable: " << error->message;
        g_error_free(error);
        return found;
    }
    GVariantBuilder query;
    g_variant_builder_init(&query, G_VARIANT_TYPE("a{ss}"));
    // Items can be searched by attribute but not by secret. The query therefore asks for the whole
    // service, and values are compared in the loop.
    g_variant_builder_add(&query, "{ss}", "service", "com.vennart.desktop");
    // g_variant_new takes over the builder's content and the call takes over the floating tuple,
    // so neither needs freeing here.
    GVariant* paths =
        g_dbus_proxy_call_sync(G_DBUS_PROXY(service), "SearchItems", g_variant_new("(a{ss})", &query),
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (paths == nullptr) {
        ADD_FAILURE() << "keyring search failed: " << error->message;
        g_error_free(error);
        g_object_unref(service);
        return found;
    }
    GVariantIter* unlocked = nullptr;
    GVariantIter* locked = nullptr;
    // The reply holds two lists of object paths, unlocked items and locked ones. Only the first is
    // read, since a locked item does not give up its secret.
    g_variant_get(paths, "(aoao)", &unlocked, &locked);
    const char* path = nullptr;
    // "&o" lends a pointer into the reply instead of copying the path, so paths must stay alive
    // until the loop is done.
    while (g_variant_iter_next(unlocked, "&o", &path)) {
        SecretItem* item =
            secret_item_new_for_dbus_path_sync(service, path, SECRET_ITEM_LOAD_SECRET, nullptr, nullptr);
        if (item == nullptr) continue;
        SecretValue* secret = secret_item_get_secret(item);
        // libsecret returns null here for a value whose content type is not plain text, so such
        // items are passed over.
        const char* text = secret != nullptr ? secret_value_get_text(secret) : nullptr;
        if (text != nullptr && text == value) {
            GHashTable* attrs = secret_item_get_attributes(item);
            const auto* account = static_cast<const char*>(g_hash_table_lookup(attrs, "account"));
            // A match without an account attribute is listed as an empty name, so it still upsets
            // the caller's comparison.
            found.emplace_back(account != nullptr ? account : "");
            g_hash_table_unref(attrs);
        }
        if (secret != nullptr) secret_value_unref(secret);
        g_object_unref(item);
    }
    g_variant_iter_free(unlocked);
    g_variant_iter_free(locked);
    g_variant_unref(paths);
    g_object_unref(service);
    // The service promises no order. Sorted, the result can be compared with a fixed list:
    // "connection:…" comes before "ssh-password:…".
    std::sort(found.begin(), found.end());
    return found;
}

TEST_F(ProfileCommands, AFailedSaveChangesNeitherFileNorListNorKeyring) {
    // Values unique to this run let a search by value pick out this test's items among those of
    // others.
    const std::string old_secret = "old-" + new_uuid_v4();
    const std::string new_secret = "new-" + new_uuid_v4();
    auto s = upsert(R"({"name":"kept","engine":"postgres","host":"db.example","password":")" + old_secret +
                    R"(","ssh":{"enabled":true,"host":"bastion"},"ssh_secrets":{"password":")" + old_secret +
                    R"("}})");
    const std::string id = s.id;
    const std::string new_id = new_uuid_v4();
    // The save of this profile is meant to fail, so the id is recorded beforehand in case a secret
    // is left behind.
    ids_.push_back(new_id);

    struct Case {
        const char* what;
        std::function<Status(AppState&)> command;
    };
    const auto upsert_status = [](const std::string& json) {
        // The JSON is captured by value because the string built for the call is gone by the time
        // the command runs. The summary is dropped so that the commands share the one return type
        // Status.
        return [json](AppState& state) -> Status {
            auto r = connection_upsert(state, request(json));
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    const std::vector<Case> cases = {
        {"upsert with password",
         upsert_status(R"({"id":")" + id + R"(","name":"kept","engine":"postgres","password":")" +
                       new_secret + R"(","ssh":{"enabled":true},"ssh_secrets":{"passphrase":")" + new_secret +
                       R"("}})")},
        {"clear password",
         upsert_status(R"({"id":")" + id + R"(","name":"kept","engine":"postgres","clear_password":true,
             "ssh":{"enabled":true},"ssh_secrets":{"clear_password":true}})")},
        {"new profile",
         upsert_status(R"({"id":")" + new_id + R"(","name":"new","engine":"sqlite","password":")" +
                       new_secret + R"("})")},
        {"duplicate",
         [&](AppState& state) -> Status {
             // A failed duplicate does not tell which id it had chosen. Secrets left under that id
             // can be found only by the value search after each case.
             auto r = connection_duplicate(state, {.id = id});
             if (!r) return std::unexpected(r.error());
             return {};
         }},
        {"rename",
         [&](AppState& state) -> Status {
             auto r = connection_rename(state, {.id = id, .name = "other"});
             if (!r) return std::unexpected(r.error());
             return {};
         }},
        {"delete", [&](AppState& state) { return connection_delete(state, {.id = id}); }},
    };

    const std::string on_disk = read_file(tmp_ / "connections.json");
    const auto listed = connection_list(*state_);
    const auto secrets = keyring_values(accounts_of(id));
    // Makes sure there is something to lose; otherwise the before and after values could agree by
    // both being empty.
    ASSERT_EQ(secrets[0], old_secret);
    for (const auto& c : cases) {
        {
            // The inner scope lifts the block after each command, so the next case can set it up
            // afresh.
            ReadOnlyFolder read_only(tmp_.path());
            auto done = c.command(*state_);
            ASSERT_FALSE(done) << c.what;
            EXPECT_EQ(done.error().code, ErrorCode::Internal) << c.what;
        }
        EXPECT_EQ(read_file(tmp_ / "connections.json"), on_disk) << c.what;
        EXPECT_EQ(connection_list(*state_), listed) << c.what;
        EXPECT_EQ(keyring_values(accounts_of(id)), secrets) << c.what;
        // A secret stored ahead of the failed save must have been taken out again, so the new
        // profile's four accounts are empty.
        EXPECT_EQ(keyring_values(accounts_of(new_id)),
                  std::vector<std::optional<std::string>>(4, std::nullopt))
            << c.what;
        EXPECT_EQ(accounts_holding(new_secret), std::vector<std::string>{}) << c.what;
        // Exactly the two accounts from the first save still hold the old value. A third would be
        // a leftover of the duplicate.
        EXPECT_EQ(accounts_holding(old_secret),
                  (std::vector<std::string>{password_account(id), ssh_password_account(id)}))
            << c.what;
    }
}

// The real keyring, with a look at the saved profile file just before and just after each change of the
// keyring: the states a process killed at that moment leaves behind. In each, every account a saved profile
// names must be in the keyring, or the profile would list a secret it cannot reveal.
class KeyringWatchedAtEachChange final : public SecretStore {
  public:
    // The path must be the file that the watched AppState saves to, or the looks would inspect the
    // wrong state.
    KeyringWatchedAtEachChange(std::shared_ptr<SecretStore> keyring, fs::path connections)
        : keyring_(std::move(keyring)), connections_(std::move(connections)) {}

    // A read changes nothing, so it goes straight through without a look.
    Result<std::optional<SecretText>> secret_get(std::string_view account) override {
        return keyring_->secret_get(account);
    }
    Status secret_put(std::string_view account, std::string_view secret) override {
        return watched("put", account, [&] { return keyring_->secret_put(account, secret); });
    }
    Status secret_create(std::string_view account, std::string_view secret) override {
        return watched("create", account, [&] { return keyring_->secret_create(account, secret); });
    }
    Status secret_delete(std::string_view account) override {
        return watched("delete", account, [&] { return keyring_->secret_delete(account); });
    }

    // Each state where a saved profile named an account the keyring did not hold.
    std::vector<std::string> faults;

  private:
    // Two looks catch the two wrong orders. If a name is saved before its secret is stored, the
    // look before the put finds the gap; if a secret is deleted while the file still names it, the
    // look after the delete does. The change's own status is passed on untouched, also on failure.
    template <class Change>
    Status watched(std::string_view what, std::string_view account, Change change) {
        look(fmt::format("before {} {}", what, account));
        Status done = change();
        look(fmt::format("after {} {}", what, account));
        return done;
    }

    // Reads the file afresh instead of asking the state, since after a crash only the file is
    // left. It appends to faults without a lock, so this store suits commands run one at a time.
    void look(const std::string& moment) {
        auto saved = load_profiles_at_startup(connections_);
        if (!saved) return faults.push_back(moment + ": " + saved.error().message);
        for (const auto& p : *saved) {
            for (const auto& account : named_accounts(p)) {
                // Only the presence of an item counts: one that holds an empty secret is held. A
                // failed read is noted as a fault.
                auto held = keyring_->secret_get(account);
                if (!held || !*held) faults.push_back(moment + ": " + p.name + " names " + account);
            }
        }
    }

    static std::vector<std::string> named_accounts(const ConnectionProfile& p) {
        std::vector<std::string> out;
        for (const auto& ref : {p.secret_ref, p.ssl_client_identity_passphrase_secret_ref}) {
            if (ref) out.push_back(*ref);
        }
        if (p.ssh) {
            for (const auto& ref : {p.ssh->password_secret_ref, p.ssh->passphrase_secret_ref}) {
                if (ref) out.push_back(*ref);
            }
        }
        return out;
    }

    std::shared_ptr<SecretStore> keyring_;
    fs::path connections_;
};

TEST_F(ProfileCommands, AProfileFileNeverNamesASecretTheKeyringLacks) {
    auto watched =
        std::make_shared<KeyringWatchedAtEachChange>(keyring_secret_store(), tmp_ / "connections.json");
    // Built directly instead of through make_state, which would pass in the plain keyring store.
    state_ = std::make_unique<AppState>(tmp_.path(), tmp_ / "connections.json",
                                        std::vector<ConnectionProfile>{}, tmp_ / "query", watched);
    const auto s = upsert(R"({"name":"a","engine":"postgres","host":"db.example","password":"one",
        "ssl_client_identity_passphrase":"p12","ssh":{"enabled":true,"host":"bastion"},
        "ssh_secrets":{"password":"ssh-one","passphrase":"key-one"}})");
    // Replaces two secrets under accounts the file already names, so names and items exist
    // throughout and only the values change.
    upsert(R"({"id":")" + s.id + R"(","name":"a","engine":"postgres","password":"two",
        "ssh":{"enabled":true,"host":"bastion","password_secret_ref":"x"},"ssh_secrets":{"password":"ssh-two"}})");
    auto copy = connection_duplicate(*state_, {.id = s.id});
    ASSERT_TRUE(copy) << copy.error().message;
    ids_.push_back(copy->id);
    // Clears all four secrets in one save. The file has to drop the names before the items go.
    upsert(R"({"id":")" + s.id + R"(","name":"a","engine":"postgres","clear_password":true,
        "clear_ssl_client_identity_passphrase":true,"ssh":{"enabled":true,"password_secret_ref":"x",
        "passphrase_secret_ref":"y"},"ssh_secrets":{"clear_password":true,"clear_passphrase":true}})");
    ASSERT_TRUE(connection_delete(*state_, {.id = copy->id}));
    // Comparing with an empty list, instead of testing for emptiness, prints the recorded moments
    // when the test fails.
    EXPECT_EQ(watched->faults, std::vector<std::string>{});

    // In each saved state, what the list says is what a reveal finds.
    const auto listed = connection_list(*state_);
    ASSERT_TRUE(listed);
    for (const auto& summary : *listed) {
        auto revealed = connection_reveal_secrets(*state_, {.id = summary.id});
        ASSERT_TRUE(revealed) << revealed.error().message;
        // By now only the first profile is left and its password was cleared, so both sides are
        // false.
        EXPECT_EQ(summary.has_secret, revealed->password.has_value()) << summary.name;
    }
}

TEST_F(ProfileCommands, ConcurrentCommandsOnOneProfileEndInASerialState) {
    // Hundreds of saves, each flushed to the disk: in memory where the machine has such a folder.
    const bool in_memory = fs::is_directory("/dev/shm");
    TempDir folder(in_memory ? fs::path("/dev/shm") : fs::temp_directory_path());
    state_ = std::make_unique<AppState>(folder.path(), folder / "connections.json",
                                        std::vector<ConnectionProfile>{}, folder / "query",
                                        keyring_secret_store());
    // Runs first(id) and second(id) at the same time for every id, on a few threads.
    const auto run_pairs = [](const std::vector<std::string>& ids,
                              const std::function<void(const std::string&)>& first,
                              const std::function<void(const std::string&)>& second) {
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 16; ++w) {
            workers.emplace_back([&] {
                // Each id yields two neighbouring jobs, so its two commands are handed out one
                // after the other and tend to overlap. Job 7, for example, is second(ids[3]).
                // fetch_add gives each number to one worker, and a worker stops at the first
                // number past the end.
                for (std::size_t job; (job = next.fetch_add(1)) < 2 * ids.size();) {
                    (job % 2 == 0 ? first : second)(ids[job / 2]);
                }
            });
        }
        // The workers use next and the callbacks by reference, so they must finish before this
        // function returns.
        for (auto& t : workers) t.join();
    };
    // Does not go through the upsert helper, which appends to ids_: that vector has no lock and
    // this runs on several threads. The ids were recorded when the profiles were created.
    const auto saved = [this](const std::string& id, const std::string& rest) {
        EXPECT_TRUE(connection_upsert(
            *state_, request(R"({"id":")" + id + R"(","name":"p","engine":"sqlite",)" + rest + "}")));
    };

    std::vector<std::string> deleted_and_saved;
    std::vector<std::string> saved_twice;
    for (int i = 0; i < 200; ++i) {
        deleted_and_saved.push_back(upsert(R"({"name":"p","engine":"sqlite","password":"before"})").id);
    }
    // Created without secrets, so both secrets checked at the end must come from the competing
    // saves.
    for (int i = 0; i < 50; ++i) saved_twice.push_back(upsert(R"({"name":"p","engine":"sqlite"})").id);

    // The delete's answer is not checked; the outcome is judged by the profile and keyring
    // afterwards.
    run_pairs(
        deleted_and_saved, [this](const std::string& id) { (void)connection_delete(*state_, {.id = id}); },
        [&](const std::string& id) { saved(id, R"("password":"after")"); });
    run_pairs(
        saved_twice, [&](const std::string& id) { saved(id, R"("password":"db")"); },
        [&](const std::string& id) {
            // Each save of the pair leaves out what the other one sets. A field left out keeps its
            // stored value, so neither order may lose a secret.
            saved(id, R"("ssh":{"enabled":true},"ssh_secrets":{"password":"hop"})");
        });

    // Delete then save: the profile is back with the new password. Save then delete: both are gone.
    for (const auto& id : deleted_and_saved) {
        const auto profile = state_->profile_store.get_profile(id);
        const auto password = keyring_value(password_account(id));
        if (profile) {
            // A profile back without its mark, or with "before" in the keyring, would be a mix of
            // the two commands that no serial order can give.
            EXPECT_TRUE(profile->secret_ref) << id;
            EXPECT_EQ(password, "after") << id;
        } else {
            EXPECT_EQ(password, std::nullopt) << id;
        }
    }
    // Either order keeps both saves' secrets.
    for (const auto& id : saved_twice) {
        const auto profile = state_->profile_store.get_profile(id);
        ASSERT_TRUE(profile && profile->ssh) << id;
        // A save working from a profile read before the other save finished would write back its
        // old copy and lose one of these names.
        EXPECT_TRUE(profile->secret_ref) << id;
        EXPECT_TRUE(profile->ssh->password_secret_ref) << id;
    }
    // The last write to disk must match the list in memory: an older snapshot written late would
    // differ here.
    EXPECT_EQ(read_file(folder / "connections.json"), serialize_profiles(state_->profile_store.list()));
    // The folder is a local and is removed when the test body ends, but state_ belongs to the
    // fixture and would live on. It is dropped first so that it does not outlive its files.
    state_.reset();
}

TEST_F(ProfileCommands, DeleteWithALockedKeyringAnswersItsErrorAndKeepsTheProfile) {
    test::PrivateCollection collection;
    ASSERT_FALSE(collection.path().empty()) << collection.failure();
    const auto p = state_with_marked_profile("locked");
    // Writes the file by hand so that the later comparison has content to check against.
    ASSERT_TRUE(save_profiles(tmp_ / "connections.json", {p}));
    const std::string on_disk = read_file(tmp_ / "connections.json");
    // Stored through the collection instead of secret_put, so that locking the collection covers
    // this item.
    ASSERT_TRUE(collection.store("com.vennart.desktop", password_account(p.id), "kept-pw"))
        << collection.failure();
    ASSERT_TRUE(collection.lock()) << collection.failure();

    auto deleted = connection_delete(*state_, {.id = p.id});
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().code, ErrorCode::Internal);
    // The keyring's own error is passed on, so the user can tell a locked keyring from a failed
    // save.
    EXPECT_TRUE(deleted.error().message.starts_with("Keychain ")) << deleted.error().message;
    // Had the profile gone while its item could not be deleted, the password would stay in the
    // keyring with nothing left to name it.
    EXPECT_EQ(state_->profile_store.list(), std::vector<ConnectionProfile>{p});
    EXPECT_EQ(read_file(tmp_ / "connections.json"), on_disk);

    // Unlocked again both for the read below and for the teardown, which has to delete the item.
    ASSERT_TRUE(collection.unlock()) << collection.failure();
    EXPECT_EQ(keyring_value(password_account(p.id)), "kept-pw");
}

TEST(ProfileRequests, DecodingRules) {
    struct Case {
        std::string json;
        std::string error;
    };
    // Each request breaks one rule, and the full message is compared. Engine names are
    // case-sensitive, 65536 is one more than 16 bits can hold, and the clear flags are plain
    // booleans, so null is refused there while the port further down may be null.
    for (const auto& c : std::vector<Case>{
             {R"({"engine":"sqlite"})", "missing field `name`"},
             {R"({"name":"n"})", "missing field `engine`"},
             {R"({"name":"n","engine":"MySQL"})",
              "unknown variant `MySQL`, expected one of `postgres`, `mariadb`, `mysql`, `sqlite`"},
             {R"({"name":"n","engine":"sqlite","clear_password":null})",
              "invalid type: null, expected a boolean"},
             {R"({"name":"n","engine":"sqlite","port":65536})",
              "invalid value: integer `65536`, expected u16"},
             {R"({"name":"n","engine":"sqlite","ssh":{"auth":"kbd"}})",
              "unknown variant `kbd`, expected one of `password`, `key`, `agent`"},
             {R"({"name":"n","engine":"sqlite","ssh_secrets":{"clear_password":1}})",
              "invalid type: integer `1`, expected a boolean"},
         }) {
        auto r = read_connection_upsert_request(boost::json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().message, c.error) << c.json;
    }

    // Accepted input: null counts as absent for optional fields, and an unknown key is ignored.
    auto r = read_connection_upsert_request(boost::json::parse(
        R"({"name":"n","engine":"mariadb","port":null,"pinned":null,"password":"pw","ssh":{"port":22,
            "password_secret_ref":"anything"},"ssh_secrets":null,"unknown":[1]})"));
    ASSERT_TRUE(r) << r.error().message;
    // MariaDB is accepted as a name of its own but shares the MySQL engine kind.
    EXPECT_EQ(r->engine, EngineKind::mysql);
    EXPECT_FALSE(r->port);
    EXPECT_FALSE(r->pinned);
    EXPECT_EQ(r->password->view(), "pw");
    ASSERT_TRUE(r->ssh);
    EXPECT_EQ(r->ssh->port, 22);
    // This value and the host key policy below were not sent; they are the defaults of an SSH
    // section.
    EXPECT_EQ(r->ssh->auth, SshAuth::password);
    EXPECT_EQ(r->ssh->known_hosts_policy, KnownHostsPolicy::accept_new);
    // An account name sent by the client is dropped at decoding, so the commands do not get to see
    // it.
    EXPECT_FALSE(r->ssh->password_secret_ref);
    EXPECT_FALSE(r->ssh_secrets);

    auto prefs = read_connection_prefs_request(boost::json::parse(R"({"pinned":true})"));
    ASSERT_FALSE(prefs);
    EXPECT_EQ(prefs.error().message, "missing field `id`");
}

}  // namespace
}  // namespace vennart
