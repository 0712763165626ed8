// Scope files, settings and the key against the test services' Secret Service. Each test keeps its key
// under a keyring service of its own, so that tests running at the same time never share a key.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/profile/ids.hpp"
#include "core/query_persist/blob.hpp"
#include "core/query_persist/dirs.hpp"
#include "core/query_persist/persist_commands.hpp"
#include "core/query_persist/store.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/conn/conn_test_support.hpp"
#include "tests/platform/keyring_test_support.hpp"

namespace vennart {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_file;
using test::write_file;

class PersistStore : public ::testing::Test {
  protected:
    void SetUp() override {
        test::require_keyring();
        auto made = create_query_persist_dirs(dir_.path());
        ASSERT_TRUE(made);
        query_dir_ = *made;
    }
    void TearDown() override {
        test::run_command("secret-tool clear service '" + service_ + "' account '" +
                          std::string(kPersistKeyAccount) + "'");
    }

    QueryPersistStore store() { return {query_dir_, *keyring_}; }
    int key_items() { return test::secret_tool_count(service_, std::string(kPersistKeyAccount)); }
    std::string stored_key() {
        return test::run_command("secret-tool lookup service '" + service_ + "' account '" +
                                 std::string(kPersistKeyAccount) + "'")
            .out;
    }

    test::TempDir dir_;
    fs::path query_dir_;
    const std::string service_ = fmt::format("test.vennart.persist.{}", new_uuid_v4());
    std::shared_ptr<SecretStore> keyring_ = keyring_secret_store(service_);
};

const std::vector<QueryHistoryEntry> kHistory = {{"h1", "select 1", 10}, {"h2", "select 'ü'", 20}};

TEST_F(PersistStore, RoundTripsEachKindInPrivateFiles) {
    const PersistedQueryTabsState tabs{{{"t", "Query", "select 1", "select 1", true}}, "t"};
    const std::vector<SavedQuery> saved{{"s", "All", "select *", 7}};
    ASSERT_TRUE(write_tabs_state(store(), "scope-1", tabs));
    ASSERT_TRUE(write_history(store(), "scope-1", kHistory));
    ASSERT_TRUE(write_saved_queries(store(), "", saved));

    EXPECT_EQ(*read_tabs_file(store(), "scope-1"), tabs);
    EXPECT_EQ(*read_history_file(store(), "scope-1"), kHistory);
    EXPECT_EQ(*read_saved_file(store(), ""), saved);

    // One name per scope, the same in every kind's folder; the empty scope is SHA-256 of no bytes.
    const fs::path tabs_file = persist_file_path(query_dir_, PersistKind::tabs, "scope-1");
    EXPECT_EQ(tabs_file.filename(),
              persist_file_path(query_dir_, PersistKind::history, "scope-1").filename());
    EXPECT_EQ(tabs_file.parent_path(), query_dir_ / "tabs");
    EXPECT_EQ(persist_file_path(query_dir_, PersistKind::saved, "").filename(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.bin");
    EXPECT_EQ(persist_file_path(query_dir_, PersistKind::saved, "ü").filename(),
              "607474ca475a9724d7360aba71a56d5df77e61350e3f724cfa1f46e857e2d85f.bin");
    EXPECT_EQ(read_file(tabs_file).size(), tabs_state_json(tabs).size() + kPersistBlobOverhead);
    EXPECT_EQ(mode_of(tabs_file), 0600u);
    for (const char* folder : {"", "tabs", "history", "saved"})
        EXPECT_EQ(mode_of(query_dir_ / folder), 0700u);

    // Nothing stored reads as the empty default.
    EXPECT_EQ(*read_tabs_file(store(), "never"), PersistedQueryTabsState{});
    EXPECT_TRUE(read_history_file(store(), "never")->empty());
}

TEST_F(PersistStore, FirstUseStoresOneLowerCaseKey) {
    EXPECT_EQ(key_items(), 0);
    // Eight first saves at once end with one key, and every file is readable with it.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            if (!write_history(store(), fmt::format("scope-{}", i), kHistory)) ++failures;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(key_items(), 1);
    const std::string key = stored_key();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    for (int i = 0; i < 8; ++i) {
        auto read = read_history_file(store(), fmt::format("scope-{}", i));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, kHistory);
    }
    EXPECT_EQ(stored_key(), key);
}

TEST_F(PersistStore, ADamagedKeyIsAnErrorAndNeverReplaced) {
    ASSERT_TRUE(keyring_->secret_put(kPersistKeyAccount, std::string(62, 'a')));
    auto written = write_history(store(), "s", kHistory);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "query persist key has wrong length");
    EXPECT_FALSE(fs::exists(persist_file_path(query_dir_, PersistKind::history, "s")));
    EXPECT_EQ(stored_key(), std::string(62, 'a'));
    EXPECT_EQ(key_items(), 1);
}

TEST_F(PersistStore, DamagedFilesAnswerTheirErrorsOrAreKeptAside) {
    ASSERT_TRUE(write_history(store(), "s", kHistory));
    const fs::path file = persist_file_path(query_dir_, PersistKind::history, "s");
    const std::string blob = read_file(file);

    std::string altered = blob;
    altered[20] = static_cast<char>(altered[20] ^ 0x01);
    write_file(file, altered);
    auto read = read_history_file(store(), "s");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "query persist decrypt failed");
    write_file(file, blob.substr(0, 28));
    read = read_history_file(store(), "s");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "query persist blob invalid");
    EXPECT_TRUE(fs::exists(file));

    // A file that decrypts to something else than the kind's record reads as empty and is moved aside,
    // so that the next save cannot destroy it.
    ASSERT_TRUE(write_tabs_state(store(), "s", {}));
    fs::rename(persist_file_path(query_dir_, PersistKind::tabs, "s"), file);
    read = read_history_file(store(), "s");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->empty());
    fs::path aside = file;
    aside += ".bad";
    EXPECT_FALSE(fs::exists(file));
    const std::string kept = read_file(aside);
    ASSERT_TRUE(write_history(store(), "s", kHistory));
    EXPECT_EQ(read_file(aside), kept);
    EXPECT_EQ(*read_history_file(store(), "s"), kHistory);
}

TEST_F(PersistStore, ConcurrentSavesOfOneScopeAllSucceedAndTheFileStaysWhole) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 12; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                std::vector<QueryHistoryEntry> entries(static_cast<std::size_t>(i + 1),
                                                       {fmt::format("{}-{}", i, round), "select", 1});
                if (!write_history(store(), "shared", entries)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto read = read_history_file(store(), "shared");
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_FALSE(read->empty());
    // Whole: every entry comes from one save.
    const std::string first_id = read->front().id;
    for (const auto& e : *read) EXPECT_EQ(e.id, first_id);
}

TEST_F(PersistStore, LockedKeyringAnswersItsErrorAndCreatesNoKey) {
    test::PrivateCollection collection;
    ASSERT_FALSE(collection.path().empty()) << collection.failure();
    const std::string key(64, 'b');
    ASSERT_TRUE(collection.store(service_, std::string(kPersistKeyAccount), key)) << collection.failure();
    ASSERT_TRUE(write_saved_queries(store(), "s", {{"q", "n", "select 2", 3}}));
    const std::string before = read_file(persist_file_path(query_dir_, PersistKind::saved, "s"));

    ASSERT_TRUE(collection.lock()) << collection.failure();
    auto saved = write_saved_queries(store(), "s", {});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message.starts_with("Keychain read failed: ")) << saved.error().message;
    auto loaded = read_saved_file(store(), "s");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message.starts_with("Keychain read failed: "));
    EXPECT_EQ(key_items(), 1);
    EXPECT_EQ(read_file(persist_file_path(query_dir_, PersistKind::saved, "s")), before);

    ASSERT_TRUE(collection.unlock()) << collection.failure();
    auto again = read_saved_file(store(), "s");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, (std::vector<SavedQuery>{{"q", "n", "select 2", 3}}));
    EXPECT_EQ(stored_key(), key);
}

// Runs in a child process whose session bus leads nowhere; true when the save failed as it must.
bool save_without_secret_service(const fs::path& query_dir) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vennart-test-bus", 1);
    auto keyring = keyring_secret_store("test.vennart.unreachable");
    const QueryPersistStore store{query_dir, *keyring};
    auto written = write_history(store, "s", kHistory);
    std::fprintf(stderr, "%s\n", written ? "written" : written.error().message.c_str());
    return !written && written.error().message.starts_with("Keychain read failed: ") &&
           !fs::exists(persist_file_path(query_dir, PersistKind::history, "s"));
}

TEST(PersistStoreUnreachable, NoSecretServiceIsAnErrorAndWritesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    // A fresh process, since the first connection to a bus is kept for the life of the process.
    EXPECT_EXIT(std::_Exit(save_without_secret_service(dir.path()) ? 0 : 1), ::testing::ExitedWithCode(0),
                "Keychain read failed: ");
}

TEST_F(PersistStore, SettingsFile) {
    EXPECT_EQ(*load_persist_settings(query_dir_), (QueryPersistSettings{true, true}));
    ASSERT_TRUE(save_persist_settings(query_dir_, {false, true}));
    EXPECT_EQ(read_file(query_dir_ / "settings.json"),
              "{\n  \"remember_history\": false,\n  \"persistence_enabled\": true\n}");
    EXPECT_EQ(mode_of(query_dir_ / "settings.json"), 0600u);
    EXPECT_EQ(*load_persist_settings(query_dir_), (QueryPersistSettings{false, true}));

    const struct {
        std::string text;
        QueryPersistSettings settings;
    } cases[] = {
        {R"({"persistence_enabled": false})", {true, false}},
        {"not json", {true, true}},
        {R"({"remember_history": "no"})", {true, true}},
        {R"({"remember_history": false, "remember_history": false})", {true, true}},
    };
    for (const auto& c : cases) {
        write_file(query_dir_ / "settings.json", c.text);
        EXPECT_EQ(*load_persist_settings(query_dir_), c.settings) << c.text;
    }
    fs::remove(query_dir_ / "settings.json");
    fs::create_directory(query_dir_ / "settings.json");
    auto unreadable = load_persist_settings(query_dir_);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().code, ErrorCode::Internal);
    EXPECT_NE(unreadable.error().message, "");
}

TEST_F(PersistStore, ClearingAKindRemovesItsBinEntriesOnly) {
    const fs::path folder = query_dir_ / "history";
    for (const char* name : {"a.bin", "a.BIN", ".bin", "a.bin.tmp", "a.bin.bad"})
        write_file(folder / name, "x");
    fs::create_directory(folder / "b.bin");
    write_file(query_dir_ / "tabs" / "c.bin", "x");

    EXPECT_EQ(clear_persist_kind(query_dir_, PersistKind::history), 2u);
    EXPECT_FALSE(fs::exists(folder / "a.bin"));
    for (const char* name : {"a.BIN", ".bin", "a.bin.tmp", "a.bin.bad", "b.bin"}) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    EXPECT_TRUE(fs::exists(query_dir_ / "tabs" / "c.bin"));
    EXPECT_EQ(clear_persist_kind(query_dir_ / "missing", PersistKind::history), 0u);
}

}  // namespace
}  // namespace vennart
