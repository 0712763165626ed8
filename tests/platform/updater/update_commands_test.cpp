/*
 * Drives app_update_check and app_update_install end to end against a loopback HTTPS server, with
 * real minisign keys and a copy of /bin/true as the program to replace. The suite shares its keys,
 * certificates and server, while each test gets its own work folder and target. A test publishes a
 * manifest and archive, runs a check that leaves the found update in a PendingUpdate slot, then
 * installs from that slot. The cases pin down when the slot is emptied or kept, and what the
 * target and its folder hold afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include <boost/json.hpp>

#include "platform/update_commands.hpp"
#include "tests/platform/updater/update_test_support.hpp"

namespace vennart {
namespace {

using namespace update_test;
namespace fs = std::filesystem;

constexpr const char* kManifestPath = "/releases/updater.json";
constexpr const char* kArchivePath = "/downloads/vennart-linux.gz";
constexpr const char* kNewProgram = "#!/bin/sh\necho vennart 0.15.28\n";

// Update failures share one shape: code Internal, engine code "update" and no hint. Only the
// message tells them apart, so it is compared in full.
void expect_update_error(const AppError& e, const std::string& message) {
    EXPECT_EQ(e.code, ErrorCode::Internal);
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.engine_code, std::optional<std::string>("update"));
    EXPECT_EQ(e.hint, std::nullopt);
}

// Directory iteration has no fixed order, so the names are sorted to make the list comparable.
std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class UpdateCommands : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Keeps a proxy of the environment away from the loopback server.
        ::setenv("NO_PROXY", "127.0.0.1", 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
        // Order matters: the certificates and keys are written into this folder, and the server
        // loads its certificate and key from there when it is constructed.
        dir_ = new TempDir();
        pki_ = new Pki(make_pki(dir_->path()));
        keys_ = new Keys(make_keys(dir_->path(), "release"));
        other_ = new Keys(make_keys(dir_->path(), "other"));
        server_ = new HttpsServer(*pki_);
    }
    static void TearDownTestSuite() {
        // Deletes in reverse order of creation, so the server thread has ended before the folder
        // with the key files goes away.
        delete server_;
        delete other_;
        delete keys_;
        delete pki_;
        delete dir_;
    }

    // Clears routes left by the previous test, because the server outlives it. The bin folder
    // holds nothing but the target, so a temporary or backup file left behind by an install shows
    // up in its listing.
    void SetUp() override {
        server_->clear();
        fs::create_directory(work_.path() / "bin");
        target_ = work_.path() / "bin" / "vennart";
        fs::copy_file("/bin/true", target_);
        // Kept in memory so that tests can both compare the target with it and write it back
        // between cases.
        original_ = read_file(target_);
    }

    // A working configuration that tests change one field at a time. The current version 0.15.27
    // is the baseline for the versions published below, and ca_file makes the client accept the
    // test CA.
    UpdaterConfig config() const {
        UpdaterConfig c;
        c.endpoint = server_->url(kManifestPath);
        c.pubkey = keys_->config_pubkey;
        c.current_version = "0.15.27";
        c.ca_file = pki_->ca_cert;
        c.timeout = std::chrono::seconds(20);
        c.target = target_;
        return c;
    }

    // Gzips `program` and signs the archive; answers the archive and its signature text.
    std::pair<std::string, std::string> make_archive(const std::string& program, const Keys& keys,
                                                     bool legacy = false) {
        const auto plain = work_.path() / "new-program";
        write_file(plain, program);
        // gzip replaces the plain file with new-program.gz, and -f lets a second call in the same
        // test overwrite the earlier archive. The -n option leaves out the name and timestamp, so
        // equal programs give equal archives. Callers get the bytes as strings, so overwriting the
        // file does not affect an earlier result.
        run("gzip -n -f " + quote(plain));
        const auto archive = work_.path() / "new-program.gz";
        return {read_file(archive), sign(keys, archive, legacy)};
    }

    void publish_manifest(const boost::json::value& manifest) {
        server_->serve(kManifestPath, 200, boost::json::serialize(manifest));
    }

    // A manifest for `version` whose build for this platform is the archive at kArchivePath.
    boost::json::object manifest(const std::string& version, const std::string& signature,
                                 boost::json::value notes = "Faster result grids") const {
        boost::json::object build{{"url", server_->url(kArchivePath)}, {"signature", signature}};
        // The second platform carries an unusable address and signature, so choosing the wrong
        // entry would make the install fail.
        boost::json::object platforms{
            {std::string(current_platform()), build},
            {"linux-riscv64", {{"url", "https://example.invalid/x"}, {"signature", "x"}}}};
        boost::json::object m{
            {"version", version}, {"pub_date", "2025-02-01T10:00:00Z"}, {"platforms", platforms}};
        // Passing null leaves the member out altogether. A test that wants an explicit JSON null
        // has to set it on the returned object.
        if (!notes.is_null()) m["notes"] = notes;
        return m;
    }

    // Both routes are replaced on each call, so a test can publish one release after another under
    // the same addresses.
    void publish_release(const std::string& archive, const std::string& signature,
                         const std::string& version = "0.15.28") {
        server_->serve(kArchivePath, 200, archive);
        publish_manifest(manifest(version, signature));
    }

    // Checks the folder listing as well as the bytes, so that a failed install may leave neither a
    // changed program nor a stray file beside it.
    void expect_target_untouched() {
        EXPECT_EQ(read_file(target_), original_);
        EXPECT_EQ(folder_names(target_.parent_path()), std::vector<std::string>{"vennart"});
    }

    // Answers an empty string when the check fails, which is why callers that only need a filled
    // slot assert that the result is not empty.
    std::string checked_json(PendingUpdate& pending) {
        auto answer = app_update_check(pending, config());
        EXPECT_TRUE(answer) << answer.error().message;
        return answer ? wire::json_of(*answer) : std::string();
    }

    // Shared by the whole suite because generating keys and certificates runs external programs.
    // The members without static are built anew for each test.
    static TempDir* dir_;
    static Pki* pki_;
    static Keys* keys_;
    static Keys* other_;
    static HttpsServer* server_;
    TempDir work_;
    fs::path target_;
    std::string original_;
};

TempDir* UpdateCommands::dir_ = nullptr;
Pki* UpdateCommands::pki_ = nullptr;
Keys* UpdateCommands::keys_ = nullptr;
Keys* UpdateCommands::other_ = nullptr;
HttpsServer* UpdateCommands::server_ = nullptr;

// Covers the slot before any check, after a check that finds an update and after one that finds
// none. The nulls for version and notes must be present in the JSON, not left out.
TEST_F(UpdateCommands, NoNewerReleaseAnswersExplicitNullsAndEmptiesTheSlot) {
    PendingUpdate pending;
    auto install = app_update_install(pending);
    ASSERT_FALSE(install);
    expect_update_error(install.error(), "Check for updates first");

    const auto [archive, signature] = make_archive(kNewProgram, *keys_);
    publish_release(archive, signature);
    EXPECT_EQ(
        checked_json(pending),
        R"({"available":true,"current_version":"0.15.27","version":"0.15.28","notes":"Faster result grids"})");
    // None of these is newer than 0.15.27: build metadata does not count, rc.9 ranks below its own
    // release, and 0.9.99 is older because 9 is less than 15 when compared as numbers.
    for (const char* version : {"0.15.27", "0.15.27+rebuild", "0.15.27-rc.9", "0.15.26", "0.9.99"}) {
        publish_release(archive, signature, version);
        EXPECT_EQ(checked_json(pending),
                  R"({"available":false,"current_version":"0.15.27","version":null,"notes":null})")
            << version;
    }
    // The check that found nothing dropped the update the first one kept.
    install = app_update_install(pending);
    ASSERT_FALSE(install);
    expect_update_error(install.error(), "Check for updates first");
    expect_target_untouched();
}

TEST_F(UpdateCommands, NewerReleaseIsInstalledOverTheTargetInBothSignatureForms) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        // The previous round installed the new program, so the original is written back before the
        // next signature form is tried.
        write_file(target_, original_);
        PendingUpdate pending;
        const auto [archive, signature] = make_archive(kNewProgram, *keys_, legacy);
        // A pre-release of a higher minor version is offered too: 0.16.0-beta.1 ranks above
        // 0.15.27.
        publish_release(archive, signature, "0.16.0-beta.1");
        EXPECT_EQ(checked_json(pending),
                  R"({"available":true,"current_version":"0.15.27","version":"0.16.0-beta.1",)"
                  R"("notes":"Faster result grids"})");

        auto install = app_update_install(pending);
        ASSERT_TRUE(install) << install.error().message;
        EXPECT_EQ(read_file(target_), kNewProgram);
        struct stat st {};
        ASSERT_EQ(::stat(target_.c_str(), &st), 0);
        // The mask 07777 keeps the permission bits and the setuid, setgid and sticky bits, so 0755
        // also requires those three to be off.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(folder_names(target_.parent_path()), std::vector<std::string>{"vennart"});
        // Running the installed file shows that it is executable. The pipeline's status is that of
        // grep, which is 0 only if a whole line equals the expected text.
        EXPECT_EQ(std::system((quote(target_) + " | grep -qx 'vennart 0.15.28'").c_str()), 0);

        // A successful install uses up the slot, so a second one needs a new check first.
        install = app_update_install(pending);
        ASSERT_FALSE(install);
        expect_update_error(install.error(), "Check for updates first");
    }
}

TEST_F(UpdateCommands, BlankNotesAreNullAndOtherNotesPassUnchanged) {
    const auto [archive, signature] = make_archive(kNewProgram, *keys_);
    server_->serve(kArchivePath, 200, archive);
    // Notes made only of whitespace become null, including the Unicode space U+2003. Notes with
    // any other text keep their surrounding spaces and newline, so nothing is trimmed.
    const std::vector<std::pair<boost::json::value, std::string>> cases = {
        {"   ", "null"},
        {"", "null"},
        {"\n\t \u2003", "null"},
        {nullptr, "null"},
        {"  Fixes the grid.  \n", R"("  Fixes the grid.  \n")"},
    };
    for (const auto& [notes, expected] : cases) {
        PendingUpdate pending;
        auto m = manifest("0.15.28", signature);
        // Sets the member directly so that the nullptr case sends an explicit JSON null, which
        // manifest() would have left out.
        m["notes"] = notes;
        publish_manifest(m);
        EXPECT_EQ(
            checked_json(pending),
            R"({"available":true,"current_version":"0.15.27","version":"0.15.28","notes":)" + expected + "}")
            << boost::json::serialize(notes);
    }
    // Notes left out entirely read like empty ones.
    PendingUpdate pending;
    auto m = manifest("0.15.28", signature);
    m.erase("notes");
    publish_manifest(m);
    EXPECT_EQ(checked_json(pending),
              R"({"available":true,"current_version":"0.15.27","version":"0.15.28","notes":null})");
}

// Each case passes the check and fails in the install. The install must use up the slot even then,
// while the target stays as it was.
TEST_F(UpdateCommands, FailedInstallLeavesTheTargetAndEmptiesTheSlot) {
    const auto [archive, signature] = make_archive(kNewProgram, *keys_);
    // The same program signed with a key the configuration does not hold, so only the key differs
    // from a valid release.
    const auto [other_archive, other_signature] = make_archive(kNewProgram, *other_);
    const auto [plain_archive, plain_signature] = [&] {
        // Signed properly, but not a gzip archive.
        const auto plain = work_.path() / "plain-program";
        write_file(plain, kNewProgram);
        return std::pair{read_file(plain), sign(*keys_, plain, false)};
    }();
    std::string changed_comment = signature;
    // The replaced text is 30 characters long: 17 for "trusted comment: " and 13 for "release
    // build", the default comment of sign(). The signature lines stay as they were, so only the
    // comment stops matching.
    changed_comment.replace(changed_comment.find("trusted comment: release build"), 30,
                            "trusted comment: release build 9.9");
    std::string tampered = archive;
    // Flips a single bit in the middle of the archive and leaves its length unchanged.
    tampered[tampered.size() / 2] ^= 0x20;

    struct Case {
        const char* name;
        std::string served_archive;
        std::string served_signature;
        bool archive_missing;
        std::string message;  // compared as a prefix
    };
    const std::string prefix = "Could not install the update: ";
    // The message for another key stops before the key id, which differs with each generated key
    // pair. The unpacking message likewise stops before its detail.
    const std::vector<Case> cases = {
        {"tampered archive", tampered, signature, false,
         prefix + "the update's signature does not verify: the signature does not match the file"},
        {"signed by another key", other_archive, other_signature, false,
         prefix + "the update's signature does not verify: the signature was made with another key (key id "},
        {"changed trusted comment", archive, changed_comment, false,
         prefix + "the update's signature does not verify: the trusted comment does not match its signature"},
        {"signature that is no minisign file", archive, "not a signature", false,
         prefix + "the update's signature cannot be read: the signature is not a minisign signature file"},
        {"archive missing", archive, signature, true,
         prefix + "downloading the update failed: the server answered HTTP 404"},
        {"signed archive that is no gzip file", plain_archive, plain_signature, false,
         prefix + "the archive could not be unpacked: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->clear();
        if (!c.archive_missing) server_->serve(kArchivePath, 200, c.served_archive);
        publish_manifest(manifest("0.15.28", c.served_signature));
        PendingUpdate pending;
        // The check succeeds even with a signature that cannot be read, because signature errors
        // are reported by the install.
        ASSERT_FALSE(checked_json(pending).empty());

        auto install = app_update_install(pending);
        ASSERT_FALSE(install);
        EXPECT_TRUE(install.error().message.starts_with(c.message)) << install.error().message;
        // The message is compared with itself here, since its prefix was tested above. The call
        // serves to check the code, engine code and hint.
        expect_update_error(install.error(), install.error().message);
        expect_target_untouched();

        install = app_update_install(pending);
        ASSERT_FALSE(install);
        expect_update_error(install.error(), "Check for updates first");
    }
}

// A check that fails differs from one that finds nothing newer: it must leave the update kept by
// an earlier check in the slot.
TEST_F(UpdateCommands, FailedCheckAnswersItsFixedTextAndKeepsTheSlot) {
    const auto [archive, signature] = make_archive(kNewProgram, *keys_);
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::function<void(UpdaterConfig&)> adjust;
        std::string message;  // compared as a prefix
    };
    const std::string prefix = "Could not check for updates: ";
    // The returned function owns a copy of the body, because it runs later, when the case is
    // reached in the loop.
    const auto serve_body = [](std::string body) {
        return [body] { server_->serve(kManifestPath, 200, body); };
    };
    auto no_platform = manifest("0.15.28", signature);
    // The other platform stays listed, so the error comes from the missing entry and not from an
    // empty list.
    no_platform["platforms"].as_object().erase(current_platform());
    const std::vector<Case> cases = {
        {"manifest that is not JSON",
         serve_body("<html>release notes</html>"),
         {},
         prefix + "the update manifest is not valid JSON: "},
        {"manifest that is a list",
         serve_body("[1,2]"),
         {},
         prefix + "the update manifest is not a JSON object"},
        {"version that is not semantic",
         serve_body(R"({"version":"v0.16","platforms":{}})"),
         {},
         prefix + "the update manifest's version v0.16 is not a semantic version"},
        {"no build for this platform",
         serve_body(boost::json::serialize(no_platform)),
         {},
         prefix + "the update manifest lists no build for " + std::string(current_platform())},
        {"server error",
         [] { server_->serve(kManifestPath, 500, "{}"); },
         {},
         prefix + "fetching the update manifest failed: the server answered HTTP 500"},
        {"certificate of an unknown CA", serve_body("{}"), [](UpdaterConfig& c) { c.ca_file.reset(); },
         prefix + "fetching the update manifest failed: SSL certificate problem"},
        {"nothing listening",
         {},
         [](UpdaterConfig& c) { c.endpoint = "https://127.0.0.1:1/releases/updater.json"; },
         prefix + "fetching the update manifest failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingUpdate pending;
        // Fills the slot with a valid update first, so there is something for the failing check to
        // keep.
        publish_release(archive, signature);
        ASSERT_FALSE(checked_json(pending).empty());

        server_->clear();
        // The archive is served again after the clearing, because the kept update is downloaded
        // only when it is installed.
        server_->serve(kArchivePath, 200, archive);
        // An empty function means the case needs no manifest route or no change to the
        // configuration. Calling an empty std::function would throw.
        if (c.serve) c.serve();
        auto cfg = config();
        if (c.adjust) c.adjust(cfg);
        auto answer = app_update_check(pending, cfg);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().message.starts_with(c.message)) << answer.error().message;
        expect_update_error(answer.error(), answer.error().message);

        // The update of the earlier check is still there to install.
        auto install = app_update_install(pending);
        EXPECT_TRUE(install) << install.error().message;
        EXPECT_EQ(read_file(target_), kNewProgram);
        // Undoes the install so that the next case starts from the original program.
        write_file(target_, original_);
    }
}

// Configuration errors have a prefix of their own, distinct from that of a failed check, and their
// full text is fixed.
TEST_F(UpdateCommands, UnusableConfigurationMeansUpdatesAreNotSetUp) {
    const std::string prefix = "Updates are not set up in this build: ";
    // The last two cases separate a key that is not Base64 text from one that gets past that step
    // but is no public-key file.
    const std::vector<std::pair<std::function<void(UpdaterConfig&)>, std::string>> cases = {
        {[](UpdaterConfig& c) { c.endpoint.clear(); }, "no update endpoint is configured"},
        {[](UpdaterConfig& c) { c.endpoint = "http://127.0.0.1/releases/updater.json"; },
         "the update endpoint is not an HTTPS address"},
        {[](UpdaterConfig& c) { c.pubkey.clear(); }, "no update public key is configured"},
        {[](UpdaterConfig& c) { c.pubkey = "RWTqO4FfjkLPDcf2HNHcjDQircRm1ck0cPLPO5TB6Lt+o7uTbyhuu0uC"; },
         "the public key is not a minisign public-key file"},
        {[](UpdaterConfig& c) { c.pubkey = "#"; }, "the public key is not Base64 text"},
    };
    for (const auto& [adjust, text] : cases) {
        PendingUpdate pending;
        auto cfg = config();
        adjust(cfg);
        auto answer = app_update_check(pending, cfg);
        ASSERT_FALSE(answer) << text;
        expect_update_error(answer.error(), prefix + text);
    }
}

TEST_F(UpdateCommands, BrokenSlotLockAnswersUpdateStateIsUnavailable) {
    const auto [archive, signature] = make_archive(kNewProgram, *keys_);
    publish_release(archive, signature);
    PendingUpdate pending;
    ASSERT_FALSE(checked_json(pending).empty());
    // An exception that unwinds through a held guard marks the slot as broken for good: every
    // later lock() fails, and both commands report that instead of using the slot.
    try {
        auto guard = pending.lock();
        ASSERT_TRUE(guard);
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(pending.lock());
    auto answer = app_update_check(pending, config());
    ASSERT_FALSE(answer);
    expect_update_error(answer.error(), "Update state is unavailable");
    auto install = app_update_install(pending);
    ASSERT_FALSE(install);
    expect_update_error(install.error(), "Update state is unavailable");
    expect_target_untouched();
}

// The slot must hand its update to exactly one caller, and the other must be told to check again.
TEST_F(UpdateCommands, OfTwoInstallsStartedTogetherOnlyOneGetsTheUpdate) {
    const auto [archive, signature] = make_archive(kNewProgram, *keys_);
    publish_release(archive, signature);
    PendingUpdate pending;
    ASSERT_FALSE(checked_json(pending).empty());
    std::atomic<int> installed{0};
    std::atomic<int> told_to_check{0};
    auto install = [&] {
        auto r = app_update_install(pending);
        if (r) {
            ++installed;
        } else if (r.error().message == "Check for updates first") {
            ++told_to_check;
        }
    };
    std::thread a(install);
    std::thread b(install);
    a.join();
    b.join();
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(told_to_check, 1);
    EXPECT_EQ(read_file(target_), kNewProgram);
}

}  // namespace
}  // namespace vennart
