// Loading config.toml: defaults, error texts, and moving credentials into a credential store (one in
// memory; the ...Keyring suites use the real Secret Service).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "core/support/child_run.h"

#include "config.h"
#include "credential_store.h"
#include "support/matchers.h"
#include "support/scoped_env.h"
#include "support/temp_files.h"

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory, a config.toml path inside it and an empty store. A test
// writes the file, loads it and then checks the parsed values, stderr, the file's text and the
// store, because a load can also move a login out of the file and rewrite it.
class ConfigFile : public ::testing::Test {
protected:
    // Loads with the fixture's store in memory: no test here reaches the system keyring.
    Result<Config> load(const fs::path& path) { return Config::load(path, {store_}); }
    // What the store holds for the entry, or its error text in <>.
    std::string stored(const char* entry) const {
        // Putting the error in angle brackets lets one string comparison cover both outcomes, and
        // a missing entry cannot pass for an empty secret.
        auto s = store_->get_secret(entry);
        return s ? *s : "<" + s.error().message() + ">";
    }

    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // load. The chmod is needed because the umask limits the mode of a new file and an existing
    // file keeps its old one.
    void write(const std::string& text, mode_t mode = 0644) {
        std::ofstream(path_) << text;
        ::chmod(path_.c_str(), mode);
    }
    // Opens path_ by name and so follows symbolic links; the link test relies on this to see the
    // real file's text.
    std::string read() const {
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    test_support::TempDir temp_{"quillon-config"};
    // Members are initialised in declaration order: temp_ must stay above dir_, and dir_ above
    // path_, since each is built from the one before.
    fs::path dir_ = temp_.path();
    fs::path path_ = dir_ / "config.toml";
    // Shared, so the test can look into the same store that a load has written to, and a second
    // load meets what the first one left.
    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
};

TEST_F(ConfigFile, MinimalFileGetsEveryDefault) {
    write("[broker]\nbase_url = \"https://x\"\n");
    auto c = load(path_);
    ASSERT_THAT(c, IsOk());
    EXPECT_EQ(c->broker.broker_type, BrokerType::DxTrade);
    EXPECT_EQ(c->broker.base_url, "https://x");
    EXPECT_FALSE(c->broker.gateway_address);
    EXPECT_FALSE(c->broker.client_id);
    EXPECT_FALSE(c->broker.allow_insecure_http);
    EXPECT_FALSE(c->account.id);
    EXPECT_FALSE(c->account.allow_live);
    EXPECT_EQ(c->tui.refresh_ms, 100u);
    EXPECT_EQ(c->hotkeys, default_hotkeys());
    // The count is checked as well because the comparison above would still pass if
    // default_hotkeys() itself came back empty.
    EXPECT_EQ(c->hotkeys.size(), 6u);
    EXPECT_FALSE(c->theme);
}

TEST_F(ConfigFile, ReadsEveryKey) {
    // theme and hotkeys stand before the first header because TOML assigns a key after a header to
    // that table.
    write(R"(theme = "dark"
hotkeys = []
[broker]
broker_type = "ibkr"
base_url = "https://x"
gateway_address = "127.0.0.1:7497"
client_id = -5
master_client_id = 0
open_orders_refresh_s = 2
allow_insecure_http = true
snapshot_timeout_s = 2.5
unknown = 1
[account]
id = "U1"
allow_live = true
[tui]
debug_log = "/tmp/d"
refrsh_ms = 5
confirm_paper = true
confirm_timeout_s = 10
)");
    ::testing::internal::CaptureStderr();
    auto c = load(path_);
    // Reading the captured text also ends the capture, so each capture is started just before the
    // load it checks.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "unknown key `unknown` in [broker] ignored\nunknown key `refrsh_ms` in [tui] ignored\n");
    ASSERT_THAT(c, IsOk());
    EXPECT_EQ(c->broker.broker_type, BrokerType::Ibkr);
    EXPECT_EQ(c->broker.base_url, "https://x");
    EXPECT_EQ(c->broker.gateway_address, "127.0.0.1:7497");
    // The client id is signed, so a negative number is valid here, unlike for the refresh
    // settings.
    EXPECT_EQ(c->broker.client_id, -5);
    EXPECT_EQ(c->broker.master_client_id, 0);
    EXPECT_EQ(c->broker.open_orders_refresh_s, 2u);
    EXPECT_TRUE(c->broker.allow_insecure_http);
    // 2.5 has an exact binary form, so plain equality is enough.
    EXPECT_EQ(c->broker.snapshot_timeout_s, 2.5);
    EXPECT_EQ(c->account.id, "U1");
    EXPECT_TRUE(c->account.allow_live);
    EXPECT_EQ(c->tui.refresh_ms, 100u) << "a misspelt key is ignored";
    EXPECT_EQ(c->tui.debug_log, "/tmp/d");
    EXPECT_TRUE(c->tui.confirm_paper);
    EXPECT_EQ(c->tui.confirm_timeout_s, 10u);
    // Differs from leaving the key out, which gives the six default bindings.
    EXPECT_TRUE(c->hotkeys.empty()) << "an empty array means no bindings";
    EXPECT_EQ(c->theme, "dark");
}

TEST_F(ConfigFile, UnknownKeysAreNamedOnceInFileOrderAndIgnored) {
    // Covers three cases beyond a plain misspelling: an unknown table is reported under its own
    // name but not its contents (a and x stay unmentioned), a subtable counts as a key of its
    // parent, and qty, present in two hotkeys, is reported once.
    write(R"(colour = "x"
[broker]
base_url = "u"
gateway_adress = "h:1"
[broker.extra]
a = 1
[account]
idd = "U"
[tui]
refrsh_ms = 5
[[hotkeys]]
key = "K"
action = "a"
qty = 1
[[hotkeys]]
key = "L"
action = "b"
qty = 2
[extras]
x = 1
)");
    ::testing::internal::CaptureStderr();
    auto c = load(path_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "unknown key `colour` ignored\n"
              "unknown key `gateway_adress` in [broker] ignored\n"
              "unknown key `extra` in [broker] ignored\n"
              "unknown key `idd` in [account] ignored\n"
              "unknown key `refrsh_ms` in [tui] ignored\n"
              "unknown key `qty` in [[hotkeys]] ignored\n"
              "unknown key `extras` ignored\n");
    ASSERT_THAT(c, IsOk());
    EXPECT_FALSE(c->broker.gateway_address);
    EXPECT_FALSE(c->account.id);
    EXPECT_EQ(c->tui.refresh_ms, 100u);
    // The two empty optionals are the quantity and the price offset: the unknown qty must not end
    // up as a quantity.
    EXPECT_EQ(c->hotkeys, (std::vector<HotkeyBinding>{{"K", "a", std::nullopt, std::nullopt},
                                                      {"L", "b", std::nullopt, std::nullopt}}));
}

TEST_F(ConfigFile, HotkeysReadWithIntegerNumbers) {
    // quantity is written as the TOML integer 3 and must arrive as the double 3.0, while
    // price_offset is already a float.
    write("[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"K\"\naction = \"a\"\nquantity = 3\nprice_offset = 0.5\n");
    ::testing::internal::CaptureStderr();
    auto c = load(path_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "every hotkey key is known";
    ASSERT_THAT(c, IsOk());
    ASSERT_EQ(c->hotkeys.size(), 1u);
    EXPECT_EQ(c->hotkeys[0], (HotkeyBinding{"K", "a", 3.0, 0.5}));
}

TEST_F(ConfigFile, BaseUrlIsOptionalOnlyForIbkr) {
    // Loaded, then rewritten by the login migration, then loaded again.
    struct Case {
        const char* broker;
        const char* base_url_line;  // none, or an empty one
        bool rewritten_has_base_url;
    };
    // A missing base_url and an empty one are different things: dxtrade accepts the empty line but
    // not its absence, so the rewrite must keep it. For ibkr the key was absent and must stay
    // absent. The username and password are there to trigger the rewrite.
    for (const Case& c : {Case{"ibkr", "", false}, Case{"dxtrade", "base_url = \"\"\n", true}}) {
        write(std::string("[broker]\nbroker_type = \"") + c.broker + "\"\n" + c.base_url_line +
              "username = \"u\"\npassword = \"p\"\n");
        auto first = load(path_);
        ASSERT_THAT(first, IsOk()) << c.broker << ": " << first.error().to_string();
        EXPECT_EQ(first->broker.base_url, "");
        const std::string text = read();
        // Proves that the rewrite took place; otherwise the second load would just read the
        // original text again.
        ASSERT_EQ(text.find("password"), std::string::npos) << c.broker << ": migrated";
        EXPECT_EQ(text.find("base_url") != std::string::npos, c.rewritten_has_base_url) << text;
        // Loading once more shows that the rewriter's output is accepted by the parser, with
        // base_url still empty.
        auto again = load(path_);
        ASSERT_THAT(again, IsOk()) << c.broker << ": " << again.error().to_string();
        EXPECT_EQ(again->broker.base_url, "");
    }
}

TEST_F(ConfigFile, RejectedFilesNameThePathAndTheProblem) {
    struct Case {
        const char* what;
        const char* text;
        const char* problem;  // the part after "Failed to parse <path>: "
    };
    const Case cases[] = {
        {"no broker", "theme = \"x\"\n", "missing field `broker`"},
        {"no base_url", "[broker]\nbroker_type = \"dxtrade\"\n", "missing field `base_url` in `broker`"},
        {"no base_url, dxtrade by default", "[broker]\nclient_id = 1\n", "missing field `base_url` in `broker`"},
        {"upper-case broker type", "[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n",
         "unknown variant `IBKR`, expected `dxtrade` or `ibkr` at line 3 column 15"},
        {"hotkey without action", "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"K\"\n",
         "missing field `action` in `hotkeys`"},
        {"client id beyond i32", "[broker]\nbase_url = \"u\"\nclient_id = 2147483648\n",
         "invalid value for `client_id`: integer `2147483648`, expected an i32 at line 3 column 13"},
        {"negative open orders refresh", "[broker]\nbase_url = \"u\"\nopen_orders_refresh_s = -1\n",
         "invalid value for `open_orders_refresh_s`: integer `-1`, expected a u64 at line 3 column 25"},
        {"negative refresh", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n",
         "invalid value for `refresh_ms`: integer `-1`, expected a u64 at line 4 column 14"},
        {"snapshot timeout of 0", "[broker]\nbase_url = \"u\"\nsnapshot_timeout_s = 0\n",
         "invalid value for `snapshot_timeout_s`: 0, expected seconds above 0 and at most 3600 at line 3 column 22"},
        {"wrong type", "[broker]\nbase_url = 5\n",
         "invalid type for `base_url`: integer `5`, expected a string at line 2 column 12"},
    };
    for (const auto& c : cases) {
        // Opening the file for writing truncates it, so nothing from the previous case is left.
        write(c.text);
        auto r = load(path_);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().kind(), Error::Kind::Config);
        // message() comes without the "config error: " prefix that to_string() adds, so the
        // expected text starts at "Failed to parse".
        EXPECT_EQ(r.error().message(), "Failed to parse " + path_.string() + ": " + c.problem) << c.what;
    }
}

TEST_F(ConfigFile, SyntaxErrorsAndDuplicateKeysAreParseErrors) {
    // The last three: a table name starting with a control character, and non-ASCII characters where
    // whitespace may stand (the parser once asserted on the first and reached unreachable code on the
    // others).
    for (const char* text :
         {"[broker]\nbase_url = \"u\"\nbase_url = \"v\"\n", "[broker\n", "[broker]\nx = \n",
          "[\x07roker]\nbase_url = \"u\"\n", "[broker]\nbase_url = \xC2\xA1\n", "\xEF\xAC\x96 = 1\n"}) {
        // The duplicate key must be an error as well: neither the first nor the last value may win
        // silently.
        write(text);
        auto r = load(path_);
        ASSERT_FALSE(r.has_value()) << text;
        // rfind with position 0 tests for a prefix. The wording after the path is left open, so
        // these cases hold whatever detail the parser gives.
        EXPECT_EQ(r.error().message().rfind("Failed to parse " + path_.string() + ": ", 0), 0u) << text;
    }
}

TEST_F(ConfigFile, MissingAndUnreadableFiles) {
    auto missing = load(dir_ / "nope.toml");
    ASSERT_FALSE(missing.has_value());
    const std::string p = (dir_ / "nope.toml").string();
    // The path appears twice, first as the file that was looked for and then as the place to copy
    // the example to.
    EXPECT_EQ(missing.error().to_string(),
              "config error: Config file not found: " + p + ". Copy config.example.toml to " + p);
}

// Checks the two guards on reading: the kind of file, then its size. /dev/zero has no end and a
// FIFO without a writer gives none, so a load that simply read to the end would not return.
TEST_F(ConfigFile, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    const fs::path fifo = dir_ / "fifo.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = dir_ / "zero.toml";
    // The link shows that the type is taken from the target, while the message names the path the
    // caller gave.
    fs::create_symlink("/dev/zero", link);
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file (a character device)"},
        {link, link.string() + ": not a regular file (a character device)"},
        {dir_, dir_.string() + ": not a regular file (a directory)"},
        // No writer ever opens it: a blocking open or read would wait for ever.
        {fifo, fifo.string() + ": not a regular file (a FIFO)"},
    };
    for (const Case& c : cases) {
        // The load runs on its own thread so that a hang becomes a test failure. The future from
        // std::async waits for its thread even in its destructor, so a stuck load would otherwise
        // hang the whole test binary.
        auto loading = std::async(std::launch::async, [&] { return load(c.path); });
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.path << ": still waiting after 10 s";
            // A writer that comes and goes lets a reader stuck on the FIFO see its end.
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        // get() waits without a limit, so it has to come after the step that frees a reader stuck
        // on the FIFO.
        EXPECT_THAT(loading.get(), HasError(Error::Kind::Config, c.error)) << c.path;
    }

    // A file of exactly the limit is read (a comment pads it); one byte more is refused unread.
    const std::string head = "[broker]\nbase_url = \"u\"\n#";
    // The head is 25 bytes and the final newline is 1, so the padding is 1048576 - 25 - 1 =
    // 1048550 characters and the file has exactly 1048576 bytes. The padding continues the comment
    // opened by the # and leaves the configuration valid.
    std::string text = head + std::string(kMaxConfigBytes - head.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), kMaxConfigBytes);
    write(text);
    EXPECT_THAT(load(path_), IsOk());
    // The extra newline would be harmless TOML, so the size alone causes the refusal.
    write(text + "\n");
    EXPECT_THAT(load(path_), HasError(Error::Kind::Config, path_.string() + " is larger than 1 MiB (1048577 bytes)"));
}

TEST(BaseUrlTransport, OnlyHttpToThisMachineKeepsTheLoginOffTheNetwork) {
    const std::pair<const char*, bool> cases[] = {
        {"https://dx.example.com", false},
        {"http://127.0.0.1:8080", false},
        {"http://127.255.1.2/terminal", false},
        {"http://localhost", false},
        {"http://LocalHost:80/x?y", false},
        {"http://[::1]:9/", false},
        {"http://dx.example.com", true},
        {"HTTP://dx.example.com", true},
        {"http://10.0.0.1:80", true},
        {"http://128.0.0.1", true},
        {"http://127.0.0.1.example.com", true},
        {"http://localhost.example.com", true},
        // The host a URL parser may see behind a user part or a backslash.
        {"http://127.0.0.1@dx.example.com", true},
        {"http://user:pw@127.0.0.1", true},
        {"http://dx.example.com\\@127.0.0.1", true},
        {"http://dx.example.com#@127.0.0.1", true},
        // Spellings of 127.0.0.1 and ::1 that are not the plain ones count as another machine.
        {"http://127.1", true},
        {"http://0x7f.0.0.1", true},
        {"http://[::ffff:127.0.0.1]", true},
        {"http://[::1", true},
        {"http://127.0.0.1:80x", true},
        {"http://127.0.0.1:", true},
    };
    for (const auto& [url, in_clear] : cases) EXPECT_EQ(sends_login_in_clear(url), in_clear) << url;
}

TEST_F(ConfigFile, PlainHttpToAnotherMachineIsRefusedUnlessAllowed) {
    const std::string remote = "[broker]\nbase_url = \"http://dx.example.com/\"\n";
    write(remote);
    // The load fails as a whole, and the message offers both ways out: https, or the explicit
    // switch.
    EXPECT_THAT(load(path_), HasError(Error::Kind::Config,
                                      "base_url http://dx.example.com/ would send the login unencrypted to another "
                                      "machine: use https://, or set allow_insecure_http = true in [broker] to send "
                                      "it anyway"));
    // TWS never uses base_url.
    write("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://dx.example.com/\"\n");
    // The same address passes with ibkr, so the check depends on the broker type and not on the
    // URL alone.
    EXPECT_THAT(load(path_), IsOk());

    // Allowed: one line on each load, and a login moved out of the file leaves the switch in it.
    write(remote + "allow_insecure_http = true\nusername = \"u\"\npassword = \"p\"\n");
    const std::string warning =
        "warning: base_url http://dx.example.com/ is not encrypted (allow_insecure_http = true): the login and the "
        "session go over the network in clear text\n";
    // The first pass also moves the login and rewrites the file. The second pass reads the
    // rewritten file, which would be refused if allow_insecure_http had been lost.
    for (const char* run : {"migrating", "after the migration"}) {
        ::testing::internal::CaptureStderr();
        auto c = load(path_);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_THAT(c, IsOk()) << run;
        // Compared as a prefix because the migrating pass prints its own message after the
        // warning.
        EXPECT_EQ(said.rfind(warning, 0), 0u) << run << ": " << said;
        // Searching from position 1 skips the match at 0, so a hit would be a second copy.
        EXPECT_EQ(said.find(warning, 1), std::string::npos) << run << ": said once";
        EXPECT_TRUE(c->broker.allow_insecure_http);
    }
    EXPECT_EQ(stored("password"), "p");

    // This machine needs no switch and hears nothing.
    write("[broker]\nbase_url = \"http://127.0.0.1:9/\"\n");
    ::testing::internal::CaptureStderr();
    EXPECT_THAT(load(path_), IsOk());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ConfigFile, BytesThatAreNotUtf8AreAReadFailure) {
    // A Latin-1 letter in a value, one in a comment, an overlong '/', an encoded surrogate.
    for (const char* text : {"[broker]\nbase_url = \"caf\xe9\"\n", "# caf\xe9\n[broker]\nbase_url = \"u\"\n",
                             "[broker]\nbase_url = \"\xc0\xaf\"\n", "[broker]\nbase_url = \"\xed\xa0\x80\"\n"}) {
        write(text);
        auto r = load(path_);
        // The text is checked before parsing, so bad bytes give a read error even inside a
        // comment, where the parser would have no value to complain about.
        ASSERT_THAT(r, HasError(Error::Kind::Config,
                                "Failed to read " + path_.string() + ": stream did not contain valid UTF-8"));
    }
    // The same letter as two valid UTF-8 bytes passes unchanged: the encoding is what counts, not
    // whether the text is ASCII.
    write("[broker]\nbase_url = \"caf\xc3\xa9\"\n");
    EXPECT_EQ(load(path_).value().broker.base_url, "caf\xc3\xa9");
}

TEST(DefaultConfigPath, FollowsHomeOrFails) {
    test_support::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(default_config_path().value(), fs::path("/home/u/.config/quillon/config.toml"));
    // Unset, or bytes that are not text: both leave no home to find the file in.
    for (const char* value : {static_cast<const char*>(nullptr), "/home/\xff"}) {
        // The null pointer is turned into nullopt, which unsets the variable; building a
        // std::string from a null pointer is undefined.
        home.set(value ? std::optional<std::string>(value) : std::nullopt);
        auto r = default_config_path();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), "config error: Cannot determine home directory");
        // Without a path, load() asks for the default one and must pass that failure on unchanged.
        auto load = Config::load();
        ASSERT_FALSE(load.has_value());
        EXPECT_EQ(load.error().message(), "Cannot determine home directory");
    }
}

TEST_F(ConfigFile, CredentialsMoveIntoTheKeyringAndOutOfTheFile) {
    // The values hold quotes and an equals sign to test the escaping. The mode is 0640 rather than
    // the helper's usual 0644, so a rewrite that fell back to default permissions would show.
    write(R"([broker]
base_url = "https://x"
username = "trader \"one\""
password = "s3cret=pass"
[tui]
refresh_ms = 250
confirm_paper = true
)",
          0640);
    ::testing::internal::CaptureStderr();
    auto c = load(path_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "moved the broker login from " + path_.string() + " into the system keyring (service quillon)\n");
    ASSERT_THAT(c, IsOk());
    EXPECT_FALSE(c->broker.username);
    EXPECT_FALSE(c->broker.password);
    // The store receives the decoded value, without the backslashes that the TOML text needs.
    EXPECT_EQ(stored("username"), "trader \"one\"");
    EXPECT_EQ(stored("password"), "s3cret=pass");

    const std::string text = read();
    EXPECT_EQ(text.find("username"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // broker_type and allow_live were not in the input: the rewrite writes the settings out with
    // their defaults instead of just cutting two lines.
    EXPECT_NE(text.find("broker_type = \"dxtrade\""), std::string::npos) << text;
    EXPECT_NE(text.find("allow_live = false"), std::string::npos) << text;
    EXPECT_NE(text.find("refresh_ms = 250"), std::string::npos) << text;
    EXPECT_NE(text.find("key = \"Shift+X\""), std::string::npos) << "default hotkeys written out";
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the rewrite keeps the file's permission bits";
    // Counts the directory entries; the one expected is config.toml itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";

    // The rewritten file loads to the same configuration, and a second load migrates nothing.
    ::testing::internal::CaptureStderr();
    // With no login left in the file, this load has to be silent and must not touch the file, as
    // the comparison with the earlier text confirms.
    auto again = load(path_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(again->tui.refresh_ms, 250u);
    EXPECT_TRUE(again->tui.confirm_paper);
    // Never set in the input, so this is the default, carried through the rewrite.
    EXPECT_EQ(again->tui.confirm_timeout_s, 30u);
    EXPECT_EQ(again->hotkeys, default_hotkeys());
    EXPECT_EQ(read(), text);

    // New credentials overwrite the stored ones.
    write("[broker]\nbase_url = \"u\"\nusername = \"two\"\npassword = \"pw2\"\n");
    // Putting a login back into the file is thus a way to change it: the next load replaces both
    // entries.
    ASSERT_THAT(load(path_), IsOk());
    EXPECT_EQ(stored("username"), "two");
    EXPECT_EQ(stored("password"), "pw2");
}

TEST_F(ConfigFile, RewriteKeepsAnEmptyHotkeyListEmpty) {
    // If the rewrite left out the empty array, the next load would bring back the default
    // bindings. Both top-level keys must also be written above the first table header, or they
    // would be read as part of that table.
    write("theme = \"t\"\nhotkeys = []\n[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n");
    ASSERT_THAT(load(path_), IsOk());
    auto again = load(path_);
    ASSERT_THAT(again, IsOk()) << again.error().to_string() << "\n" << read();
    EXPECT_TRUE(again->hotkeys.empty());
    EXPECT_EQ(again->theme, "t");
}

TEST_F(ConfigFile, OneCredentialOrAnEmptyOneLeavesFileAndStoreAlone) {
    // A known earlier value makes an unwanted write to the store visible.
    ASSERT_THAT(store_->set_secret("username", "before"), IsOk());
    // Neither a username alone nor an empty username beside a password is a login that can be
    // moved.
    for (const char* text : {"[broker]\nbase_url = \"u\"\nusername = \"only\"\n",
                             "[broker]\nbase_url = \"u\"\nusername = \"\"\npassword = \"p\"\n"}) {
        write(text);
        auto c = load(path_);
        ASSERT_THAT(c, IsOk());
        // The config does not hand out the credentials even though they remain in the file.
        EXPECT_FALSE(c->broker.username);
        EXPECT_FALSE(c->broker.password);
        EXPECT_EQ(read(), text) << "file untouched";
        EXPECT_EQ(stored("username"), "before");
    }
}

// Loads the file named by QUILLON_TEST_CONFIG in a child run of this binary, where the
// Secret Service can be made unreachable; the parent checks what it wrote on stderr.
TEST(ConfigLoadChild, Load) {
    const char* path = std::getenv("QUILLON_TEST_CONFIG");
    // In a normal run of the whole binary the variable is unset, so the test skips itself.
    if (!path) GTEST_SKIP() << "runs only as the child of a test that sets QUILLON_TEST_CONFIG";
    // No store is passed, so this load uses the system keyring, which the fixture's own load()
    // avoids.
    auto c = Config::load(fs::path(path));
    // A failed load makes the child exit with a nonzero status, which the parent treats as an
    // error.
    ASSERT_THAT(c, IsOk());
    EXPECT_FALSE(c->broker.username);
    EXPECT_FALSE(c->broker.password);
}

// The child's standard error; its exit status must be 0 (the load succeeded).
std::string load_in_child(const fs::path& path, const std::string& env) {
    // The variables in env come first, then the path that keeps the child from skipping. The last
    // argument must match the name of the test above, so rename both together.
    return testing::child_stderr(env + " QUILLON_TEST_CONFIG='" + path.string() + "'", "ConfigLoadChild.Load");
}

// A store that refuses to save the named entry, as a locked or unreachable keyring does.
class RefusingStore final : public CredentialStore {
public:
    explicit RefusingStore(std::string refused) : refused_(std::move(refused)) {}
    Result<void> set_secret(std::string_view entry, std::string_view secret) override {
        // The refusal comes before held_ is touched, so the refused entry stays absent while other
        // entries are stored as usual. The tests find this error text again inside the load's
        // warning.
        if (entry == refused_) return Error::config("Cannot create an item in a locked collection");
        return held_.set_secret(entry, secret);
    }
    Result<std::string> get_secret(std::string_view entry) const override { return held_.get_secret(entry); }
    Result<void> delete_secret(std::string_view entry) override { return held_.delete_secret(entry); }

private:
    std::string refused_;
    MemoryCredentialStore held_;
};

TEST_F(ConfigFile, AStoreThatRefusesKeepsTheLoginInTheFileAndLoadingSays) {
    const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n";
    // The username is saved before the password. Refusing the username therefore leaves the store
    // empty, and refusing the password leaves a username without its password. In both cases the
    // complete login must remain in the file.
    for (const char* refused : {"username", "password"}) {
        write(text);
        auto store = std::make_shared<RefusingStore>(refused);
        ::testing::internal::CaptureStderr();
        auto c = Config::load(path_, {store});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  std::string("could not move the login into the system keyring: Failed to save ") + refused +
                      " to keyring: Cannot create an item in a locked collection; it stays in " + path_.string() +
                      "\n");
        // A keyring failure is a warning, not an error: the configuration itself is still usable.
        ASSERT_THAT(c, IsOk());
        EXPECT_FALSE(c->broker.password);
        EXPECT_EQ(read(), text);
        // A secret saved before the refusal stays saved.
        EXPECT_EQ(store->get_secret("username").has_value(), refused == std::string("password")) << refused;
    }
}

// The password is a string found nowhere else in the file, so a search for it shows whether the
// login is still there.
const char* const kLoginFile = "[broker]\nbase_url = \"u\"\nusername = \"linked\"\npassword = \"pw-linked\"\n";

TEST_F(ConfigFile, ThroughSymbolicLinksTheRealFileIsRewritten) {
    // config.toml -> hop.toml -> real/config.toml, the real file in another directory.
    const fs::path real = dir_ / "real" / "config.toml";
    fs::create_directory(real.parent_path());
    std::ofstream(real) << kLoginFile;
    // This link holds an absolute target and the next one a relative target, which resolves
    // against the directory of the link, so both kinds are followed.
    fs::create_symlink(real, dir_ / "hop.toml");
    fs::create_symlink("hop.toml", path_);
    ::testing::internal::CaptureStderr();
    ASSERT_THAT(load(path_), IsOk());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "moved the broker login from " + path_.string() + " into the system keyring (service quillon)\n");
    EXPECT_EQ(stored("password"), "pw-linked");
    // Renaming a new file over path_ would replace the link with a regular file and leave the real
    // file with the old login. Both links must still exist and still point where they did.
    ASSERT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(fs::read_symlink(path_), "hop.toml");
    ASSERT_TRUE(fs::is_symlink(dir_ / "hop.toml"));
    EXPECT_EQ(fs::read_symlink(dir_ / "hop.toml"), real);
    EXPECT_EQ(read().find("pw-linked"), std::string::npos) << "the real file lost the login";
    EXPECT_NE(read().find("base_url = \"u\""), std::string::npos) << read();
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file left beside the real file";
    // The three entries are the real directory, hop.toml and config.toml.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3) << "nor beside the links";
}

TEST_F(ConfigFile, AFileWithHardLinksIsNotRewritten) {
    // The old value shows later that the password was replaced even though the file could not be
    // changed.
    ASSERT_THAT(store_->set_secret("password", "before"), IsOk());
    write(kLoginFile);
    // Replacing the file under one name would leave other.toml with the old content, password
    // included, so the rewrite is refused when the link count is above 1.
    fs::create_hard_link(path_, dir_ / "other.toml");
    ::testing::internal::CaptureStderr();
    ASSERT_THAT(load(path_), IsOk());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "the login is now in the keyring, but " + path_.string() +
                  " could not be rewritten: the file has 2 hard links, and rewriting it would split them; remove the "
                  "password line yourself\n");
    EXPECT_EQ(read(), kLoginFile);
    // Both names must still lead to the same file, as the count of 2 shows.
    EXPECT_EQ(fs::hard_link_count(path_), 2u);
    // The keyring still gets a copy, so connecting uses the login the file holds now.
    EXPECT_EQ(stored("password"), "pw-linked");
}

TEST_F(ConfigFile, ARewriteThatFailsSaysTheLoginIsStoredButStillInTheFile) {
    // The obstacle is a directory with the name the rewrite uses for its temporary file. That name
    // contains the process id, and it matches because the load runs in this process. If the naming
    // scheme changes, this test has to follow.
    write(kLoginFile);
    // The rewrite's temporary file cannot be made where a directory of its name stands (even for root).
    fs::create_directory(path_.string() + ".tmp-" + std::to_string(::getpid()));
    ::testing::internal::CaptureStderr();
    ASSERT_THAT(load(path_), IsOk());
    // "File exists" is the system's text for EEXIST. The save comes before the rewrite, so a
    // failure at this point leaves the login in both places and does not lose it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "the login is now in the keyring, but " + path_.string() +
                  " could not be rewritten: File exists; remove the password line yourself\n");
    EXPECT_EQ(read(), kLoginFile);
    EXPECT_EQ(stored("password"), "pw-linked");
}

TEST_F(ConfigFile, ASecretWithANulStaysInTheFile) {
    for (const char* which : {"username", "password"}) {
        // Both entries are set again on each pass, so each case starts from the same known values.
        ASSERT_THAT(store_->set_secret("username", "before-u"), IsOk());
        ASSERT_THAT(store_->set_secret("password", "before-p"), IsOk());
        // The doubled backslash puts the TOML escape into the file as six plain characters; the
        // NUL comes into being when the parser decodes it. The other entry gets the harmless value
        // x.
        const std::string text = std::string("[broker]\nbase_url = \"u\"\n") + which + " = \"ab\\u0000cd\"\n" +
                                 (which == std::string("username") ? "password" : "username") + " = \"x\"\n";
        write(text);
        ::testing::internal::CaptureStderr();
        ASSERT_THAT(load(path_), IsOk()) << which;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  std::string("could not move the login into the system keyring: the ") + which +
                      " contains a NUL character; it stays in " + path_.string() + "\n");
        EXPECT_EQ(read(), text) << which;
        // Neither entry may change, not even the one without a NUL, so both values are checked
        // before the first save. A store that refuses is different: there the username may already
        // have been saved.
        EXPECT_EQ(stored("username"), "before-u") << which;
        EXPECT_EQ(stored("password"), "before-p") << which;
    }
}

TEST(MemoryCredentialStore, StoresReplacesAndDeletes) {
    MemoryCredentialStore store;
    EXPECT_EQ(store.get_secret("username").error().to_string(),
              "config error: No matching entry found in secure storage");
    ASSERT_THAT(store.set_secret("username", "u1"), IsOk());
    // The length is given because a conversion from a plain C string would stop at the NUL and
    // store just "u2". The store itself accepts such bytes; the rule against them belongs to the
    // move out of the file.
    ASSERT_THAT(store.set_secret("username", std::string("u2\0x", 4)), IsOk());
    EXPECT_EQ(store.get_secret("username").value(), std::string("u2\0x", 4));
    EXPECT_FALSE(store.get_secret("password").has_value());
    ASSERT_THAT(store.delete_secret("username"), IsOk());
    // Deleting an absent entry is a success, so callers can clear an entry without looking first.
    ASSERT_THAT(store.delete_secret("username"), IsOk()) << "deleting nothing succeeds";
    EXPECT_EQ(store.get_secret("username").error().message(), kCredentialNotFound);
    // An empty name is refused for reading as well as writing, with its own message instead of the
    // one for a missing entry.
    EXPECT_EQ(store.set_secret("", "x").error().message(), "credential entry name is empty");
    EXPECT_EQ(store.get_secret("").error().message(), "credential entry name is empty");
}

// The real Secret Service (a private, unlocked gnome-keyring in the test session): its entries, and
// a login moving into it from a configuration file.
class ConfigFileKeyring : public ConfigFile {};

TEST_F(ConfigFileKeyring, SystemStoreStoresReplacesAndDeletes) {
    auto store = system_credential_store();
    // An entry name of its own keeps this test away from the username and password entries that
    // the login test uses.
    const char* entry = "quillon-test-entry";
    // The real keyring can outlast a test run, so anything left by an earlier one is removed
    // before the check for a missing entry.
    ASSERT_THAT(store->delete_secret(entry), IsOk());
    EXPECT_EQ(store->get_secret(entry).error().message(), "No matching entry found in secure storage");
    ASSERT_THAT(store->set_secret(entry, "first"), IsOk());
    // A second save under the same name must replace the first secret, and the quotes must come
    // back unchanged.
    ASSERT_THAT(store->set_secret(entry, "s3cret \"two\""), IsOk());
    EXPECT_EQ(store->get_secret(entry).value(), "s3cret \"two\"");
    ASSERT_THAT(store->delete_secret(entry), IsOk());
    EXPECT_FALSE(store->get_secret(entry).has_value());
    EXPECT_EQ(store->set_secret("", "x").error().message(), "credential entry name is empty");
}

TEST_F(ConfigFileKeyring, LoginMovesFromTheFileIntoTheSystemKeyring) {
    write("[broker]\nbase_url = \"https://x\"\nusername = \"keyring-user\"\npassword = \"keyring-pass=1\"\n", 0600);
    ::testing::internal::CaptureStderr();
    // Called directly, without the fixture's store, so that the login goes to the system keyring.
    auto c = Config::load(path_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "moved the broker login from " + path_.string() + " into the system keyring (service quillon)\n");
    ASSERT_THAT(c, IsOk());
    // The secrets are read through newly obtained stores, so they did not just stay in an object
    // held by the load.
    EXPECT_EQ(system_credential_store()->get_secret("username").value(), "keyring-user");
    EXPECT_EQ(system_credential_store()->get_secret("password").value(), "keyring-pass=1");
    // Both secrets begin with "keyring-", so one search covers the two of them.
    EXPECT_EQ(read().find("keyring-"), std::string::npos) << read();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST_F(ConfigFileKeyring, WithoutASecretServiceTheLoginStaysInTheFileAndLoadingSays) {
    const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n";
    write(text);
    // The bus address names a socket that does not exist in the temporary directory. It is set for
    // a child process, so the keyring connection of this process is not affected.
    const std::string err = load_in_child(path_, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string());
    const std::string head = "could not move the login into the system keyring: Failed to save username to keyring: ";
    const std::string tail = "; it stays in " + path_.string() + "\n";
    // The reason between head and tail is worded by the keyring side and may vary, so just the two
    // fixed ends are compared.
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    // Stops the test unless there is some reason text between the two ends. It also keeps the
    // subtraction in the next check from wrapping around on a short output.
    ASSERT_GT(err.size(), head.size() + tail.size()) << err;
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    // One newline means one warning: after the username fails, the password brings no second
    // message.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(read(), text);
}

}  // namespace
}  // namespace quillon
