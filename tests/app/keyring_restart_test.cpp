// The built program against a Secret Service of its own that the test restarts, as a desktop session
// restarts its keyring daemon.
#include <chrono>
#include <thread>

#include "app_test_support.hpp"
#include "tests/support/waiting.hpp"

namespace vennart::test {
namespace {

// A session bus and a GNOME Keyring daemon on it, in a folder of the test, as scripts/test-services
// starts them; the keyring can be stopped and started again on the same bus.
class PrivateSecretService {
  public:
    PrivateSecretService() {
        for (const char* sub : {"home", "run", "bus-out", "keyring-out"}) fs::create_directories(dir_ / sub);
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        write_file(dir_ / "password", "keyring-password");
        write_file(dir_ / "bus.conf",
                   R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
                       (dir_ / "bus").string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        bus_ = std::make_unique<Program>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                                     "--nofork", "--nopidfile"},
            std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}, dir_.path(), dir_ / "bus-out");
        if (!eventually([&] { return fs::exists(dir_ / "bus"); }))
            ADD_FAILURE() << "dbus-daemon did not listen";
    }

    std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }

    // Starts the keyring daemon and waits until it stores and finds an item.
    bool start_keyring() {
        keyring_out_ = std::make_unique<TempDir>();
        keyring_ = std::make_unique<Program>(
            std::vector<std::string>{
                "/bin/sh", "-c",
                "exec gnome-keyring-daemon --foreground --unlock --components=secrets < '" +
                    (dir_ / "password").string() + "'"},
            std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                               {"HOME", (dir_ / "home").string()},
                                               {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                               {"DBUS_SESSION_BUS_ADDRESS", address()}},
            dir_.path(), keyring_out_->path());
        const std::string tool = "DBUS_SESSION_BUS_ADDRESS='" + address() + "' secret-tool ";
        return eventually([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)shell("printf ok | " + tool +
                        "store --label=probe service keyring-restart account probe 2>&1");
            return shell(tool + "lookup service keyring-restart account probe 2>/dev/null") == "ok";
        });
    }

    bool stop_keyring() {
        keyring_->signal(SIGTERM);
        const bool ended = keyring_->wait_exit().has_value();
        keyring_.reset();
        return ended;
    }

  private:
    TempDir dir_;
    std::unique_ptr<Program> bus_;
    std::unique_ptr<TempDir> keyring_out_;
    std::unique_ptr<Program> keyring_;
};

// Once the keyring daemon has restarted, the program reaches the new one: the secrets saved before are
// still found, and new ones are saved.
TEST(KeyringRestart, SecretCallsReachTheRestartedService) {
    PrivateSecretService service;
    ASSERT_TRUE(service.start_keyring());
    Sandbox box;
    const fs::path ready = box.out / "ready.json";
    auto program = box.launch(box.env(service.address()), {"--ready-file", ready.string()});
    ASSERT_TRUE(program->wait_for_file(ready)) << program->err();
    const Endpoint endpoint = read_endpoint(ready);
    const auto call = [&](const std::string& command, const std::string& body) {
        return ipc_call(endpoint.port, endpoint.token, command, body);
    };
    const auto save = [&](const std::string& password) {
        const auto saved = call("connection_upsert", R"({"request":{"name":"k","engine":"sqlite",)"
                                                     R"("sqlite_path":"/tmp/k.db","password":")" +
                                                         password + R"("}})");
        EXPECT_EQ(saved.result_int(), 200) << saved.body();
        return saved.result_int() == 200 ? std::string(json_of(saved).at("id").as_string()) : std::string();
    };
    const auto revealed = [&](const std::string& id) {
        const auto answer = call("connection_reveal_secrets", R"({"id":")" + id + R"("})");
        return answer.body();
    };

    const std::string first = save("before-restart");
    EXPECT_EQ(revealed(first), R"({"password":"before-restart"})");

    ASSERT_TRUE(service.stop_keyring());
    ASSERT_TRUE(service.start_keyring());
    EXPECT_EQ(revealed(first), R"({"password":"before-restart"})");
    const std::string second = save("after-restart");
    EXPECT_EQ(revealed(second), R"({"password":"after-restart"})");

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait_exit(), 0) << program->err();
}

}  // namespace
}  // namespace vennart::test
