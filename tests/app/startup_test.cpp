// Start-up: its pieces on their own, then the built program run with a private home and data folder.
#include <cstdlib>
#include <thread>

#include "app/fatal.hpp"
#include "app/logging.hpp"
#include "app/options.hpp"
#include "app_test_support.hpp"
#include "core/os/env.hpp"
#include "core/query_persist/dirs.hpp"

namespace vennart::test {
namespace {

// A set value replaces the default filter as a whole. The default lets the program's own targets
// through from info and other targets such as `libssh` from warn. Once a usable value is set, a
// target that no directive covers logs nothing, not even errors, as the `qorvex_core=trace` row
// shows for `qorvex_lib`.
TEST(LogFilter, FollowsTheVariableOrFallsBackToTheDefault) {
    using spdlog::level::debug;
    using spdlog::level::err;
    using spdlog::level::info;
    using spdlog::level::trace;
    using spdlog::level::warn;
    struct Case {
        const char* value;  // nullptr: unset
        const char* target;
        spdlog::level::level_enum level;
        bool enabled;
    };
    // Targets are matched by leading text, not by whole `::` segments, so `qorvex=info` also
    // covers `qorvex_lib`. A bare name means every level down to trace, a bare level covers any
    // target in either letter case, and the number 3 acts like info. Empty pieces between commas
    // are skipped. With `qorvex=debug,qorvex_lib=loud` the expected answers are info on and debug
    // off; had the good directive been kept, debug might have passed.
    const std::vector<Case> cases = {
        {nullptr, "qorvex_lib", info, true},
        {nullptr, "qorvex_lib", debug, false},
        {nullptr, "qorvex_core::migrate", info, true},
        {nullptr, "libssh", warn, true},
        {nullptr, "libssh", info, false},
        // An empty value is a filter without directives.
        {"", "qorvex_lib", err, false},
        // One bad directive among good ones: the default, not the good ones.
        {"qorvex=debug,qorvex_lib=loud", "qorvex_lib", debug, false},
        {"qorvex=debug,qorvex_lib=loud", "qorvex_lib", info, true},
        {"\xff", "qorvex_lib", info, true},
        {"qorvex_core=trace", "qorvex_core::conn", trace, true},
        {"qorvex_core=trace", "qorvex_lib", err, false},
        // The most specific directive decides.
        {"warn,qorvex_lib=off", "qorvex_lib", err, false},
        {"warn,qorvex_lib=off", "qorvex_core::conn", warn, true},
        {"debug,qorvex=warn", "qorvex_lib", info, false},
        {",,qorvex=info,,", "qorvex_lib", info, true},
        {"qorvex", "qorvex_lib", trace, true},
        {"INFO", "anything", info, true},
        {"INFO", "anything", debug, false},
        {"qorvex=3", "qorvex_lib", info, true},
        {"qorvex=3", "qorvex_lib", debug, false},
    };
    for (const auto& c : cases) {
        // The raw pointer is handed over, so null (unset) and an empty string stay distinct: the
        // first gives the default, the second a filter that lets nothing through.
        const LogFilter filter = LogFilter::from_env_value(c.value);
        EXPECT_EQ(filter.enabled(c.target, c.level), c.enabled)
            << (c.value ? c.value : "(unset)") << " / " << c.target << " / " << c.level;
    }
}

// The failure text picks one of three messages. Blank text gives the general one, text with
// "keyring" in any mix of ASCII letter case gives the keyring one, and the rest is quoted after
// "could not start:". Blanks are cut from both ends first, including the multi-byte one before
// "disk full", so "The KeyRing is locked " is followed directly by the full stop.
TEST(FatalAlert, ChoosesItsMessageByTheFailureText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Vennart could not start. Unlock your login keyring and reopen the app."},
        {" \n\t ", "Vennart could not start. Unlock your login keyring and reopen the app."},
        {"\xe2\x80\x83 disk full \n", "Vennart could not start: disk full"},
        {"The KeyRing is locked ",
         "Vennart could not access the system keyring: The KeyRing is locked. Unlock your "
         "login keyring and reopen the app."},
        // Look-alike letters (Cyrillic "е") do not select the keyring form.
        {"k\xd0\xb5yring gone", "Vennart could not start: k\xd0\xb5yring gone"},
        {"error while running Vennart: listen on 127.0.0.1:80: Permission denied",
         "Vennart could not start: error while running Vennart: listen on 127.0.0.1:80: Permission denied"},
        {"system keyring unavailable; refusing plaintext secret fallback in release build (locked)",
         "Vennart could not access the system keyring: system keyring unavailable; refusing plaintext secret "
         "fallback in release build (locked). Unlock your login keyring and reopen the app."},
    };
    for (const auto& [failure, message] : cases)
        EXPECT_EQ(fatal_startup_message(failure), message) << failure;
}

TEST(LaunchOptions, ReadsTheCommandLine) {
    // The list holds the arguments alone, without the program name that `main` gets as its first
    // entry.
    const auto parse = [](std::vector<const char*> args) { return parse_launch_options(args); };
    auto all = parse({"--headless", "--port", "8123", "--ready-file", "/tmp/r"});
    ASSERT_TRUE(all.has_value());
    EXPECT_TRUE(all->headless);
    EXPECT_EQ(all->port, 8123);
    EXPECT_EQ(all->ready_file, fs::path("/tmp/r"));
    // Each option with a value may be written as two arguments or joined by "=". Port 0 is a valid
    // value here, and a path keeps the blank inside it.
    auto joined = parse({"--port=0", "--ready-file=/tmp/x y"});
    ASSERT_TRUE(joined.has_value());
    EXPECT_FALSE(joined->headless);
    EXPECT_EQ(joined->port, 0);
    EXPECT_EQ(joined->ready_file, fs::path("/tmp/x y"));
    // Refused are a missing value, a port one above the 16-bit limit of 65535, trailing letters
    // after digits, a negative port, an empty path, an unknown option, and a value given to a
    // switch that takes none.
    for (const auto& bad : std::vector<std::vector<const char*>>{{"--port"},
                                                                 {"--port", "65536"},
                                                                 {"--port", "12a"},
                                                                 {"--port", "-1"},
                                                                 {"--ready-file", ""},
                                                                 {"--bogus"},
                                                                 {"--headless=yes"}}) {
        // A failure prints the first argument alone, so the four `--port` rows look alike in the
        // output.
        EXPECT_FALSE(parse(bad).has_value()) << bad[0];
    }
}

TEST(LaunchOptions, HelpPrintsTheUsageAndStartsNothing) {
    Sandbox box;
    Program program({VENNART_BINARY, "--help"}, box.env(kNoBus), box.work, box.out);
    // The exit status is an optional, so this comparison fails both for another status and for a
    // program that did not end in time. Stopping here keeps the checks on its output from running
    // against an unfinished program.
    ASSERT_EQ(program.wait_exit(), 0) << program.err();
    EXPECT_TRUE(program.out().starts_with("usage: vennart [--headless] [--port N] [--ready-file PATH]\n"))
        << program.out();
    EXPECT_EQ(program.err(), "");
    // No data folder may exist afterwards: help has to be answered before start-up begins
    // preparing files.
    EXPECT_FALSE(fs::exists(box.xdg / "Vennart"));

    // A refused command line differs from the help request in status and stream: it ends with 2,
    // and the complaint plus the usage go to standard error.
    Program refused({VENNART_BINARY, "--bogus"}, box.env(kNoBus), box.work, box.out);
    ASSERT_EQ(refused.wait_exit(), 2);
    EXPECT_TRUE(refused.err().starts_with("vennart: unknown argument \"--bogus\"\nusage: vennart"))
        << refused.err();
}

// Either name can turn the flag on, and the value has to be exactly "1". The first name does not
// outrank the second: with "0" or an unreadable byte in the first and "1" in the second the flag
// is still on.
TEST(EnvFlag, IsOnOnlyForExactlyOne) {
    struct Case {
        const char* first;
        const char* second;
        bool on;
    };
    const std::vector<Case> cases = {
        {"1", nullptr, true},      {"true", nullptr, false}, {"01", nullptr, false}, {"1 ", nullptr, false},
        {nullptr, "1", true},      {"0", "1", true},         {"\xff", "1", true},    {"\xff", nullptr, false},
        {nullptr, nullptr, false}, {"", "", false},
    };
    for (const auto& c : cases) {
        // Both variables are set or removed for every row. Setting only the ones a row mentions
        // would let the previous row's value decide the next answer.
        for (auto [name, value] :
             {std::pair{"VENNART_TEST_FLAG", c.first}, std::pair{"QORVEX_TEST_FLAG", c.second}}) {
            // Null removes the variable while "" sets it to an empty value, so the last two rows
            // test different states.
            if (value == nullptr) {
                ::unsetenv(name);
            } else {
                ::setenv(name, value, 1);
            }
        }
        EXPECT_EQ(env_flag("VENNART_TEST_FLAG", "QORVEX_TEST_FLAG"), c.on)
            << (c.first ? c.first : "(unset)") << " / " << (c.second ? c.second : "(unset)");
    }
    ::unsetenv("VENNART_TEST_FLAG");
    ::unsetenv("QORVEX_TEST_FLAG");
}

// Two of the folders exist beforehand with mode 0755 and two are missing, which covers both
// narrowing an existing folder and creating a new one with mode 0700.
TEST(QueryPersistDirs, MakesTheFourFoldersPrivate) {
    TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data / "query" / "history");
    fs::permissions(data / "query", fs::perms(0755));
    fs::permissions(data / "query" / "history", fs::perms(0755));
    auto made = create_query_persist_dirs(data);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(*made, data / "query");
    // The empty name adds only a trailing slash to the path, so the first round checks the `query`
    // folder itself.
    for (const char* sub : {"", "tabs", "history", "saved"}) {
        EXPECT_EQ(mode_of(data / "query" / sub), 0700u) << sub;
    }

    // No folder can be made below a regular file, so this makes creation fail. The failure has to
    // come back as an error value, not as an exception.
    write_file(dir / "file", "x");
    auto refused = create_query_persist_dirs(dir / "file");
    EXPECT_FALSE(refused.has_value());
}

TEST(ReadyFile, IsPrivateAndComplete) {
    TempDir dir;
    const fs::path file = dir / "ready.json";
    // An older file with a wider mode is already in place. The result must be 0600 with the new
    // content, so neither the old mode nor the old text may carry over.
    write_file(file, "old");
    fs::permissions(file, fs::perms(0644));
    ASSERT_TRUE(write_ready_file(file, "http://127.0.0.1:4321/", 4321, std::string(64, 'a')).has_value());
    EXPECT_EQ(mode_of(file), 0600u);
    const auto ready = boost::json::parse(read_file(file)).as_object();
    EXPECT_EQ(ready.at("url").as_string(), "http://127.0.0.1:4321/");
    EXPECT_EQ(ready.at("port").to_number<int>(), 4321);
    EXPECT_EQ(ready.at("token").as_string(), std::string(64, 'a'));
    // The writer records the process it runs in. It is called directly here, so that is the test's
    // own process.
    EXPECT_EQ(ready.at("pid").to_number<int>(), ::getpid());
    // Exactly one entry may be left in the folder: the ready file, with no temporary file beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The ready file often lands in a folder others share (/tmp): the folder keeps its mode, and a link planted
// under the temporary file's name is not followed.
TEST(ReadyFile, LeavesItsFolderAloneAndFollowsNoPlantedLink) {
    TempDir dir;
    // The mode is set by hand so that the check after the write compares against a known value,
    // whatever mode the temporary folder was created with.
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path file = dir / "ready.json";
    ASSERT_TRUE(write_ready_file(file, "http://127.0.0.1:4321/", 4321, std::string(64, 'a')).has_value());
    EXPECT_EQ(mode_of(dir.path()), 0755u);

    const fs::path victim = dir / "victim";
    write_file(victim, "untouched");
    // This name must match the temporary name the writer uses for `ready.json`. If the writer
    // changed its naming, the link would no longer be in its way, the next write would succeed and
    // the expected refusal would fail.
    fs::create_symlink(victim, dir / ".ready.json.tmp");
    // An occupied temporary name makes the write fail instead of being replaced. The token differs
    // from the first write's, so the two calls can be told apart by content.
    EXPECT_FALSE(write_ready_file(file, "http://127.0.0.1:4321/", 4321, std::string(64, 'b')).has_value());
    EXPECT_EQ(read_file(victim), "untouched");
}

// --- the built program ---------------------------------------------------------------------------------

constexpr std::string_view kKeyringAlertStart =
    "Vennart could not access the system keyring: system keyring unavailable; refusing plaintext secret "
    "fallback in "
    "release build (";

TEST(Startup, WithoutAReachableKeyringStopsWithTheKeyringAlert) {
    Sandbox box;
    // With `kNoBus` the program cannot reach a keyring, so it ends by itself with status 1.
    // Several tests below use this as a short run that still goes through the earlier start-up
    // steps.
    auto program = box.launch(box.env(kNoBus));
    ASSERT_EQ(program->wait_exit(), 1) << program->err();
    const std::string err = program->err();
    // Only the fixed text on both sides is compared. The cause inside the parentheses is left
    // open, and the whole text is printed if either end differs.
    EXPECT_TRUE(err.starts_with(kKeyringAlertStart)) << err;
    EXPECT_TRUE(err.ends_with(". Unlock your login keyring and reopen the app.\n")) << err;
    // The probe comes after the data folder is prepared, and reads without writing.
    EXPECT_EQ(mode_of(box.xdg / "Vennart"), 0700u);
    EXPECT_FALSE(fs::exists(box.xdg / "Vennart" / "connections.json"));
}

// Each row runs the program in a fresh sandbox and looks at which folder ended up with mode 0700.
// The current variable wins over the former one, but an empty or non-UTF-8 value is passed over
// and the former one is used. With neither set, the default folder is taken.
TEST(Startup, ChoosesAndPreparesTheDataFolder) {
    struct Case {
        std::string what;
        // A leading "@" stands for the sandbox root, whose path is not known until the sandbox is
        // made inside the loop.
        std::map<std::string, std::string> vars;
        fs::path expected;  // relative to the sandbox root
        // True creates the expected folder with mode 0755 before the launch, so that start-up has
        // to narrow it.
        bool existing_0755;
    };
    const std::vector<Case> cases = {
        {"default folder", {}, "xdg/Vennart", false},
        {"existing 0755 folder", {}, "xdg/Vennart", true},
        {"current variable, parents made", {{"VENNART_DATA_DIR", "@/a/b/data"}}, "a/b/data", false},
        {"former variable", {{"QORVEX_DATA_DIR", "@/former"}}, "former", false},
        {"empty current variable counts as unset",
         {{"VENNART_DATA_DIR", ""}, {"QORVEX_DATA_DIR", "@/former"}},
         "former",
         false},
        {"non-UTF-8 current variable",
         {{"VENNART_DATA_DIR", "@/\xff\xfe"}, {"QORVEX_DATA_DIR", "@/former"}},
         "former",
         false},
    };
    for (const auto& c : cases) {
        Sandbox box;
        auto env = box.env(kNoBus);
        for (auto [k, v] : c.vars) {
            // With the root at `/tmp/box`, "@/a/b/data" becomes `/tmp/box/a/b/data`. The pair is
            // copied in the loop header, so the table itself stays unchanged. An empty value has
            // no "@" and goes through as it is.
            if (v.starts_with("@")) v = box.root.path().string() + v.substr(1);
            env[k] = v;
        }
        const fs::path expected = box.root / c.expected;
        if (c.existing_0755) {
            fs::create_directories(expected);
            fs::permissions(expected, fs::perms(0755));
        }
        auto program = box.launch(env);
        // Only the fact that the program ended matters here; its status and alert are checked in
        // the keyring test above.
        ASSERT_TRUE(program->wait_exit().has_value()) << c.what;
        EXPECT_EQ(mode_of(expected), 0700u) << c.what;
        // The program runs in this folder, so a variable wrongly taken as a relative path would
        // leave something behind in it.
        EXPECT_TRUE(fs::is_empty(box.work)) << c.what;
    }
}

// Removal covers files named `askpass-*.sh` directly inside the two folders, plus one helper at a
// fixed path in the data folder. What must survive shows the limits: a name without the dash, a
// longer ending, another name, a folder whose name fits the pattern, and a matching file inside
// that folder, since the search does not descend.
TEST(Startup, RemovesOnlyLeftoverAskpassScripts) {
    Sandbox box;
    const fs::path vennart_ssh = box.tmp / "vennart-ssh";
    const fs::path qorvex_ssh = box.tmp / "qorvex-ssh";
    const fs::path helper = box.xdg / "Vennart" / "helpers" / "askpass.sh";
    for (const auto& name : {"askpass-1.sh", "askpass.sh", "askpass-1.sh.bak", "other.sh"}) {
        write_file(vennart_ssh / name, "#!/bin/sh\n");
    }
    fs::create_directories(vennart_ssh / "askpass-x.sh");
    write_file(vennart_ssh / "askpass-x.sh" / "askpass-2.sh", "");
    // The name holds a byte that is not valid UTF-8, so matching has to work on the raw name and
    // not depend on converting it to text.
    write_file(vennart_ssh / "askpass-\xff.sh", "");
    write_file(qorvex_ssh / "askpass-77.sh", "");
    write_file(helper, "#!/bin/sh\n");
    // Both folders need mode 0700. Start-up leaves a folder alone when others may enter it, as the
    // next test shows, so with a wider mode the scripts expected to vanish could stay.
    fs::permissions(vennart_ssh, fs::perms(0700));
    fs::permissions(qorvex_ssh, fs::perms(0700));

    // The program stops for lack of a keyring, yet the scripts have to be gone, so the clean-up
    // must not depend on a successful start.
    auto program = box.launch(box.env(kNoBus));
    ASSERT_TRUE(program->wait_exit().has_value());

    EXPECT_FALSE(fs::exists(vennart_ssh / "askpass-1.sh"));
    EXPECT_FALSE(fs::exists(vennart_ssh / "askpass-\xff.sh"));
    EXPECT_FALSE(fs::exists(qorvex_ssh / "askpass-77.sh"));
    EXPECT_FALSE(fs::exists(helper));
    EXPECT_TRUE(fs::exists(vennart_ssh / "askpass.sh"));
    EXPECT_TRUE(fs::exists(vennart_ssh / "askpass-1.sh.bak"));
    EXPECT_TRUE(fs::exists(vennart_ssh / "other.sh"));
    EXPECT_TRUE(fs::is_directory(vennart_ssh / "askpass-x.sh"));
    EXPECT_TRUE(fs::exists(vennart_ssh / "askpass-x.sh" / "askpass-2.sh"));
}

// Three sandboxes differ in where the script folder lies and what it is. The script is removed
// only from a real folder closed to others; a link and a folder with mode 0755 are both left as
// they are.
TEST(Startup, AskpassCleanUpEntersOnlyAPrivateFolderOfItsOwn) {
    struct Case {
        const char* what;
        bool runtime_dir;  // XDG_RUNTIME_DIR set: the folder is looked for there
        // Otherwise a folder of this mode holding a leftover script.
        bool planted_link;
        // Unused for the link row, where no folder is created and the 0 is just a filler.
        unsigned mode;
        bool cleaned;
    };
    const std::vector<Case> cases = {
        {"a link planted to another folder", false, true, 0, false},
        {"a folder others may enter", false, false, 0755, false},
        {"a private folder in the runtime folder", true, false, 0700, true},
    };
    for (const auto& c : cases) {
        Sandbox box;
        const fs::path runtime = box.root / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms(0700));
        // Private like a folder of ours, so that only the link itself can keep start-up out.
        const fs::path victim = box.root / "victim";
        // In the rows without a link this is simply an unrelated folder, so its script must
        // survive in every row.
        write_file(victim / "askpass-1.sh", "");
        fs::permissions(victim, fs::perms(0700));
        // The program has to look in the same place: below the runtime folder when that variable
        // is set, otherwise below the sandbox's temporary folder.
        const fs::path folder = (c.runtime_dir ? runtime : box.tmp) / "vennart-ssh";
        if (c.planted_link) {
            fs::create_directory_symlink(victim, folder);
        } else {
            write_file(folder / "askpass-1.sh", "");
            fs::permissions(folder, fs::perms(c.mode));
        }

        auto env = box.env(kNoBus);
        if (c.runtime_dir) env["XDG_RUNTIME_DIR"] = runtime.string();
        auto program = box.launch(env);
        ASSERT_TRUE(program->wait_exit().has_value()) << c.what;

        EXPECT_TRUE(fs::exists(victim / "askpass-1.sh")) << c.what;
        // Through a link this path would lead to the other folder's script, which the line above
        // has already checked.
        if (!fs::is_symlink(folder)) {
            EXPECT_EQ(fs::exists(folder / "askpass-1.sh"), !c.cleaned) << c.what;
        }
    }
}

TEST(Startup, AnEmptyProfileFileIsFatal) {
    // The profile file is reached only after the keyring probe has passed, so this test needs a
    // working bus. Without one it ends here.
    const auto bus = keyring_bus();
    if (!bus) return;
    Sandbox box;
    write_file(box.xdg / "Vennart" / "connections.json", "");
    auto program = box.launch(box.env(*bus));
    ASSERT_EQ(program->wait_exit(), 1) << program->err();
    const std::string err = program->err();
    EXPECT_TRUE(err.starts_with("Vennart could not start: ")) << err;
    EXPECT_TRUE(err.ends_with(" at line 1 column 0\n")) << err;
    // The query folders are made after the profiles have been read, so a failure there leaves none
    // behind.
    EXPECT_FALSE(fs::exists(box.xdg / "Vennart" / "query"));
}

// Goes up two levels from the fixtures folder and down again: `/r/tests/fixtures` gives
// `/r/scripts/ipc`. The constant must not end in a slash, because `parent_path` would then use up
// its first step on removing the slash.
fs::path ipc_script() {
    // From the fixtures folder: a cached build may name this file by a relative path.
    return fs::path(VENNART_TEST_FIXTURES).parent_path().parent_path() / "scripts" / "ipc";
}

TEST(Startup, ServesUntilStoppedAndAnswersTheCommandLineClient) {
    const auto bus = keyring_bus();
    if (!bus) return;
    Sandbox box;
    const fs::path ready = box.out / "ready.json";
    auto env = box.env(*bus);
    // An empty data-folder variable counts as unset: nothing lands in the working folder.
    env["VENNART_DATA_DIR"] = "";
    auto program = box.launch(env, {"--ready-file", ready.string()});
    // The appearance of this file is the signal that the program can be called. Port and token are
    // read from it, so nothing below can run earlier.
    ASSERT_TRUE(program->wait_for_file(ready)) << program->err();

    EXPECT_EQ(mode_of(ready), 0600u);
    const auto info = boost::json::parse(read_file(ready)).as_object();
    const auto port = static_cast<std::uint16_t>(info.at("port").to_number<int>());
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(info.at("url").as_string(), url);
    // The recorded process must be the launched one itself, so that a reader of the file could
    // signal it.
    EXPECT_EQ(info.at("pid").to_number<int>(), program->pid());
    const std::string token(info.at("token").as_string());
    EXPECT_EQ(token.size(), 64u);
    EXPECT_NE(program->out().find("Vennart is listening on " + url + "\n"), std::string::npos);

    EXPECT_TRUE(fs::is_empty(box.work));
    for (const char* sub : {"", "query", "query/tabs", "query/history", "query/saved"}) {
        EXPECT_EQ(mode_of(box.xdg / "Vennart" / sub), 0700u) << sub;
    }

    // The command-line client: 0 resolved, 1 rejected, 2 no call.
    struct Case {
        std::vector<std::string> args;
        std::string ready_file;
        int code;
        std::string out;
    };
    // The first row names the program's version and has to change along with it. A missing
    // required key, an unknown connection and an unknown command all reach the program and give 1.
    // Without a readable ready file, or without a command, no call is made and the status is 2. An
    // empty expected text matches any output.
    const std::vector<Case> cases = {
        {{"app_build_info"}, ready.string(), 0, "{\"version\":\"0.15.27\""},
        {{"schema_get", "{}"},
         ready.string(),
         1,
         "\"invalid args `connectionId` for command `schema_get`: command schema_get missing required key "
         "connectionId\""},
        {{"schema_get", R"({"connectionId":"c"})"}, ready.string(), 1, R"({"code":"Connect")"},
        {{"nope"}, ready.string(), 1, "\"Command nope not found\""},
        {{"app_build_info"}, (box.out / "missing.json").string(), 2, ""},
        {{}, ready.string(), 2, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{ipc_script().string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Each run gets an output folder of its own, so one client's output cannot be mistaken for
        // another's.
        TempDir out;
        Program client(argv, {{"PATH", "/usr/bin:/bin"}, {"VENNART_READY_FILE", c.ready_file}}, box.work,
                       out.path());
        EXPECT_EQ(client.wait_exit(), c.code) << (c.args.empty() ? "" : c.args[0]) << ": " << client.err();
        EXPECT_TRUE(client.out().starts_with(c.out)) << client.out();
    }

    // The program has to handle the signal and end with status 0, not be killed by it.
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait_exit(), 0) << program->err();
}

// Follows one saved profile through its life, with each step using the id returned by the first:
// save, list, read the password back, delete, and find that it is gone.
TEST(ProfileCommands, SaveListRevealAndDeleteThroughTheHost) {
    const auto bus = keyring_bus();
    if (!bus) return;
    Sandbox box;
    const fs::path ready = box.out / "ready.json";
    auto program = box.launch(box.env(*bus), {"--ready-file", ready.string()});
    ASSERT_TRUE(program->wait_for_file(ready)) << program->err();
    const auto info = boost::json::parse(read_file(ready)).as_object();
    const auto port = static_cast<std::uint16_t>(info.at("port").to_number<int>());
    const std::string token(info.at("token").as_string());

    // A request naming an account of its own is not obeyed: the secret goes to the id's account.
    auto saved = ipc_call(port, token, "connection_upsert",
                          R"({"request":{"name":"  local  ","engine":"sqlite","sqlite_path":"/tmp/x.db",)"
                          R"("password":"s3cret","secret_ref":"dvbxs-wqyaojv:oxw-ouf"}})");
    ASSERT_EQ(saved.result_int(), 200) << saved.body();
    const auto summary = json_of(saved).as_object();
    const std::string id(summary.at("id").as_string());
    EXPECT_EQ(id.size(), 36u);
    // The summary tells that a secret exists but does not carry the account name under which it is
    // stored.
    EXPECT_TRUE(summary.at("has_secret").as_bool());
    EXPECT_FALSE(summary.contains("secret_ref"));

    auto listed = ipc_call(port, token, "connection_list");
    ASSERT_EQ(listed.result_int(), 200);
    ASSERT_EQ(json_of(listed).as_array().size(), 1u);

    // The request carries nothing but the id, so getting the password back shows that it can be
    // found from the id alone.
    auto revealed = ipc_call(port, token, "connection_reveal_secrets", R"({"id":")" + id + R"("})");
    ASSERT_EQ(revealed.result_int(), 200) << revealed.body();
    EXPECT_EQ(json_of(revealed).as_object().at("password").as_string(), "s3cret");

    EXPECT_EQ(ipc_call(port, token, "connection_delete", R"({"id":")" + id + R"("})").body(), "null");
    // After the deletion the same request is rejected with status 400, since the profile is looked
    // up before its secret can be returned.
    auto gone = ipc_call(port, token, "connection_reveal_secrets", R"({"id":")" + id + R"("})");
    EXPECT_EQ(gone.result_int(), 400);
    EXPECT_NE(gone.body().find("profile not found"), std::string::npos) << gone.body();

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait_exit(), 0) << program->err();
}

// Adds nothing to the fixture; it gives the test below a suite name of its own.
class StopSignal : public LaunchedProgram {};

// A stop ends the program within seconds, even while a job and a query are busy with statements that would
// run for minutes.
TEST_F(StopSignal, EndsTheProgramWithinSecondsWhateverIsRunning) {
    if (!launched()) return;
    const auto opened = open_sqlite(box_.root / "busy.db");
    ASSERT_FALSE(opened.empty());
    const std::string connection(opened.at("connection_id").as_string());
    // The recursion has no end condition, so the count never completes by itself and only an
    // interruption ends the statement.
    const std::string endless =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    write_file(box_.root / "endless.sql", endless + ";\n");
    // This call returns once the job has started, so it can be made from the test's own thread.
    // `query_execute` answers only when its statement is done and therefore needs a separate one.
    const auto job = resolved(
        "import_sql_start",
        {{"request", {{"connection_id", connection}, {"path", (box_.root / "endless.sql").string()}}}});
    ASSERT_TRUE(job.is_object());
    // The thread uses the test's locals by reference, so it has to be joined before they go out of
    // scope. An exception leaving it would end the whole test process, which is why the lost
    // connection is caught inside.
    std::thread query([&] {
        try {
            (void)call(
                "query_execute",
                {{"request",
                  {{"connection_id", connection}, {"sql", endless}, {"statement_timeout_ms", 600000}}}});
        } catch (const std::exception&) {
            // The program ends before it answers.
        }
    });
    // Gives the query time to reach the program and start running before the signal is sent.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    program_->signal(SIGTERM);
    // The 20 seconds are far below the query's own limit of 600000 ms, or ten minutes, so a timely
    // exit cannot come from that timeout.
    const auto code = program_->wait_exit(std::chrono::seconds(20));
    // A fatal assertion here would return with the thread still joinable, and its destructor would
    // then terminate the test process.
    EXPECT_EQ(code, 0) << program_->err();
    // If the program is still running it is killed, which breaks the connection and releases the
    // waiting call. Otherwise the join could block for as long as the query runs.
    if (!code) program_->signal(SIGKILL);
    query.join();
}

}  // namespace
}  // namespace vennart::test
