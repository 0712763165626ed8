/*
 * Pins the exact JSON of connection records, the byte layout of metadata cache keys, the wiping of
 * secrets, the shape of generated ids and a concurrent map used by eight threads. The tests share
 * no state. The JSON checks compare whole strings, so key order and the choice between a left-out
 * field and a null are part of what they hold fixed.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/profile/connection_records.hpp"
#include "core/profile/ids.hpp"
#include "core/profile/secrets.hpp"
#include "core/runtime/concurrent_map.hpp"

namespace vennart {
namespace {

TEST(ConnectionInfoJson, AllFieldsInOrderAndAbsentOnesLeftOut) {
    ConnectionInfo info{.connection_id = "c",
                        .profile_id = "p",
                        .engine = EngineKind::postgres,
                        .flavor = "postgres",
                        .server_version = "15.4",
                        .database = "app",
                        .in_transaction = true,
                        .latency_ms = 12,
                        .tunnel = TunnelInfo{.tunnel_id = "t", .local_port = 40001},
                        .tls = TlsInfo{.state = TlsState::encrypted_unverified}};
    EXPECT_EQ(connection_info_json(info),
              R"({"connection_id":"c","profile_id":"p","engine":"postgres","flavor":"postgres",)"
              R"("server_version":"15.4","database":"app","in_transaction":true,"latency_ms":12,)"
              R"("tunnel":{"tunnel_id":"t","local_port":40001},"tls":{"state":"encrypted_unverified"}})");

    ConnectionInfo sqlite{.connection_id = "c",
                          .profile_id = "p",
                          .engine = EngineKind::sqlite,
                          .flavor = {},
                          .server_version = "3.40.1",
                          .database = {},
                          .in_transaction = false,
                          .latency_ms = {},
                          .tunnel = {},
                          .tls = {}};
    EXPECT_EQ(connection_info_json(sqlite),
              R"({"connection_id":"c","profile_id":"p","engine":"sqlite","server_version":"3.40.1",)"
              R"("in_transaction":false})");
}

TEST(ConnectionSummaryJson, HidesTheSecretReferenceAndWritesSshPortAsNull) {
    ConnectionProfile p;
    p.id = "id";
    p.name = "n";
    p.engine = EngineKind::mysql;
    p.port = 3306;
    p.ssl_mode = SslMode::verify_ca;
    // The profile's own reference shrinks to has_secret, while the passphrase reference and the
    // SSH password reference are written out as they are.
    p.secret_ref = "connection:id:password";
    p.ssl_client_identity_passphrase_secret_ref = "ssl-client-identity-passphrase:id";
    p.color_tag = "sage";
    // An absent port becomes null here, but the absent username, passphrase reference and key path
    // lose their keys.
    p.ssh = SshConfig{.enabled = true,
                      .host = "h",
                      .port = {},
                      .username = {},
                      .auth = SshAuth::agent,
                      .password_secret_ref = "ssh-password:id",
                      .passphrase_secret_ref = {},
                      .private_key_path = {},
                      .known_hosts_policy = KnownHostsPolicy::strict};
    EXPECT_EQ(connection_summary_json(summarize_profile(p)),
              R"({"id":"id","name":"n","engine":"mysql","port":3306,"ssl_mode":"verify-ca",)"
              R"("ssl_client_identity_passphrase_secret_ref":"ssl-client-identity-passphrase:id",)"
              R"("read_only_pref":false,"has_secret":true,"pinned":false,"color_tag":"sage",)"
              R"("ssh":{"enabled":true,"host":"h","port":null,"auth":"agent",)"
              R"("password_secret_ref":"ssh-password:id","known_hosts_policy":"strict"}})");

    // has_secret turns false yet stays in the text; the ssh key disappears instead of turning
    // null.
    p.secret_ref.reset();
    p.ssh.reset();
    EXPECT_EQ(connection_summaries_json({summarize_profile(p)}),
              R"([{"id":"id","name":"n","engine":"mysql","port":3306,"ssl_mode":"verify-ca",)"
              R"("ssl_client_identity_passphrase_secret_ref":"ssl-client-identity-passphrase:id",)"
              R"("read_only_pref":false,"has_secret":false,"pinned":false,"color_tag":"sage"}])");
    EXPECT_EQ(connection_summaries_json({}), "[]");
}

TEST(ConnMetaCacheKeys, AbsentAndEmptyPartsShareAKey) {
    EXPECT_EQ(table_cache_key(std::nullopt, std::nullopt, "t"), table_cache_key("", "", "t"));
    // The length is passed because the literal starts with a NUL byte, where a plain C string
    // would end. The empty first part keeps its separator, giving NUL, s, NUL, t.
    EXPECT_EQ(table_cache_key(std::nullopt, "s", "t"), std::string("\0s\0t", 4));
    // Joined without separators, both sides would read abc.
    EXPECT_NE(table_cache_key("a", "b", "c"), table_cache_key("a", "bc", ""));
    EXPECT_EQ(foreign_key_cache_key(std::nullopt, std::nullopt), foreign_key_cache_key("", ""));
    EXPECT_EQ(foreign_key_cache_key("d", "s"), std::string("d\0s", 3));
}

TEST(SecretText, MovesWithoutCopiesAndWipesTheStringItCameIn) {
    std::string incoming = "hunter2-a-longer-secret-than-the-small-buffer";
    // Pointer and capacity are saved first, since adopt empties the string and the wipe is checked
    // through the old buffer.
    const char* old_buffer = incoming.data();
    const std::size_t capacity = incoming.capacity();
    SecretText secret = SecretText::adopt(incoming);
    EXPECT_EQ(secret.view(), "hunter2-a-longer-secret-than-the-small-buffer");
    EXPECT_STREQ(secret.c_str(), "hunter2-a-longer-secret-than-the-small-buffer");
    EXPECT_TRUE(incoming.empty());
    // The string keeps its buffer when cleared: every byte of it is zero now.
    ASSERT_EQ(incoming.data(), old_buffer);
    for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(old_buffer[i], '\0') << i;

    SecretText moved = std::move(secret);
    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.view().size(), 45u);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_STREQ(moved.c_str(), "");

    // A default string_view has a null data pointer, and c_str must still give a terminated empty
    // string.
    SecretText empty{std::string_view()};
    EXPECT_TRUE(empty.empty());
    EXPECT_STREQ(empty.c_str(), "");
}

TEST(Ids, LowerCaseVersion4Uuids) {
    const std::string id = new_uuid_v4();
    // 32 hex digits and 4 hyphens. Stopping on another size keeps the fixed indexes 14 and 19 in
    // range.
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-');
        } else {
            EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
        }
    }
    // Index 14 holds the version digit. Index 19 holds the variant, whose top two bits are binary
    // 10, which leaves 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_NE(new_uuid_v4(), id);
}

TEST(ConcurrentMap, ManyWritersAndReaders) {
    ConcurrentMap<std::shared_ptr<int>> map;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it. It is also part of the key,
        // so no two threads share a key and a thread must find what it just inserted.
        threads.emplace_back([&map, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string key = std::to_string(t) + ":" + std::to_string(i);
                map.insert(key, std::make_shared<int>(i));
                auto got = map.get(key);
                ASSERT_TRUE(got);
                EXPECT_EQ(**got, i);
                if (i % 2 == 0) {
                    EXPECT_TRUE(map.remove(key));
                }
            }
        });
    }
    // Joining first makes the count final: each thread removes its 250 even keys out of 500.
    for (auto& th : threads) th.join();
    EXPECT_EQ(map.size(), 8u * 250u);

    // The second call finds k present and must return the pointer stored first, not one to 2.
    auto shared = map.get_or_insert_with("k", [] { return std::make_shared<int>(1); });
    EXPECT_EQ(map.get_or_insert_with("k", [] { return std::make_shared<int>(2); }), shared);
    EXPECT_TRUE(map.modify("k", [](auto& v) { v = std::make_shared<int>(3); }));
    int seen = 0;
    EXPECT_TRUE(map.read("k", [&](const auto& v) { seen = *v; }));
    EXPECT_EQ(seen, 3);
    EXPECT_FALSE(map.read("missing", [](const auto&) {}));
    // Thread 0 has 250 keys left under this prefix. The other threads' 1750 entries and k stay,
    // 1751 in all.
    auto removed = map.remove_if([](const std::string& key, const auto&) { return key.starts_with("0:"); });
    EXPECT_EQ(removed.size(), 250u);
    EXPECT_EQ(map.size(), 7u * 250u + 1u);
}

}  // namespace
}  // namespace vennart
