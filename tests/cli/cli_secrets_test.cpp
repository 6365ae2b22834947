// Secrets never leave the keyring through quillon-cli: every subcommand against both simulated brokers
// (quillon-sim as a process), with the debug lines on, prints neither the password nor a session
// cookie value nor the CSRF token; a login moved out of config.toml leaves no copy in any file of
// the configuration's directory; once logged in, no copy of the password is left in the memory of a
// running quillon-cli; and a fatal signal writes no core file.
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "credential_store.h"
#include "dxtrade/web_terminal.h"
#include "support/matchers.h"
#include "support/process_memory.h"
#include "support/run_cli.h"
#include "support/sim_process.h"
#include "support/temp_files.h"

using quillon::test_support::IsOk;

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::CliRun;
using testing::run_cli;
using testing::SimProcess;
using testing::slurp;

// The login and CSRF token the simulated terminal is given; distinctive, so any copy of them is found.
const std::string kUser = "user-Qx3vT8";
const std::string kPassword = "pw-Lk7q9Zr2!secret";
const std::string kCsrf = "csrf-Hn5w2Pd8-token";
// The session cookie values the simulated terminal sets: JSESSIONID with its page, DXSESSION with a
// login (its scenario defaults; the other cookies carry the locale and the account id).
const std::string kPageSession = "sim-page-session";
const std::string kLoginSession = "sim-login-session";

const std::vector<std::string> kSubcommands = {"status", "positions", "orders", "accounts", "probe-history"};

// The places where a secret is found in the text, by name; empty when there is none.
std::string secrets_in(const std::string& text) {
    std::string found;
    for (const auto& [name, secret] :
         {std::pair{"password", &kPassword}, std::pair{"CSRF token", &kCsrf},
          std::pair{"page session cookie", &kPageSession}, std::pair{"login session cookie", &kLoginSession}}) {
        if (text.find(*secret) != std::string::npos) found += std::string(found.empty() ? "" : ", ") + name;
    }
    return found;
}

class CliSecretsKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulator's own defaults are what the test looks for.
        const sim::dxtrade::WebScenario defaults;
        ASSERT_EQ(defaults.page_set_cookies.at(0).rfind("JSESSIONID=" + kPageSession + ";", 0), 0u);
        ASSERT_EQ(defaults.login_set_cookies.at(0).rfind("DXSESSION=" + kLoginSession + ";", 0), 0u);
        // A stale login in the keyring: the runs below must use the one moved from the file.
        ASSERT_THAT(system_credential_store()->set_secret("username", "stale-user"), IsOk());
        ASSERT_THAT(system_credential_store()->set_secret("password", "stale-pass"), IsOk());
    }

    // The example terminal with this test's login and CSRF token.
    std::string dxtrade_scenario(const std::string& password = kPassword) {
        std::string text = slurp(std::string(QUILLON_SOURCE_DIR) + "/examples/dxtrade.toml");
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"username = \"demo-user\"", "username = \"" + kUser + "\""},
              {"password = \"demo-pass\"", "password = \"" + password + "\"\ncsrf_token = \"" + kCsrf + "\""}}) {
            const auto at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        const std::string path = dir_ + "/dxtrade-scenario.toml";
        std::ofstream(path) << text;
        return path;
    }

    // A configuration directory of its own holding config.toml with the login in it.
    std::string config_with_login(const std::string& name, const std::string& broker_lines,
                                  const std::string& password = kPassword) {
        const std::string conf = dir_ + "/" + name;
        fs::create_directories(conf);
        std::ofstream(conf + "/config.toml")
            << "[broker]\n"
            << broker_lines << "username = \"" << kUser << "\"\npassword = \"" << password << "\"\n";
        return conf + "/config.toml";
    }

    test_support::TempDir temp_{"quillon-cli-secrets"};
    std::string dir_ = temp_.path().string();
};

// Every file under dir (hidden ones, backups and temporary files included) that holds the user name or
// the password.
std::vector<std::string> files_with_the_login(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = slurp(entry.path().string());
        if (text.find(kUser) != std::string::npos || text.find(kPassword) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

TEST_F(CliSecretsKeyring, NoSubcommandPrintsASecretAndTheMovedLoginLeavesNoCopy) {
    SimProcess sim(
        dir_, {"--scenario", std::string(QUILLON_SOURCE_DIR) + "/examples/tws.toml", "--scenario", dxtrade_scenario()});
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    const std::string dxtrade = config_with_login(
        "dxtrade-conf", "broker_type = \"dxtrade\"\nbase_url = \"" + sim.value("dxtrade_url") + "\"\n");
    const std::string tws = config_with_login(
        "tws-conf", "broker_type = \"ibkr\"\ngateway_address = \"127.0.0.1:" + sim.value("tws") + "\"\n");
    const std::vector<std::string> debug = {"QUILLON_DEBUG=1"};

    // The first run of each moves the login into the keyring; the DXtrade one then logs in with it.
    for (const auto& config : {dxtrade, tws}) {
        SCOPED_TRACE(config);
        CliRun first = run_cli({"-c", config, "accounts"}, debug);
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_NE(first.err.find("moved the broker login from " + config + " into the system keyring"),
                  std::string::npos)
            << first.err;
        EXPECT_EQ(secrets_in(first.out + first.err), "") << first.out << first.err;
        EXPECT_EQ(files_with_the_login(fs::path(config).parent_path().string()), std::vector<std::string>{});
    }
    EXPECT_EQ(system_credential_store()->get_secret("password").value(), kPassword);

    // Every subcommand on both brokers; both probes listen for seconds, so they run side by side.
    for (const auto& command : kSubcommands) {
        CliRun on_dxtrade, on_tws;
        std::thread beside([&] { on_tws = run_cli({"-c", tws, command}, debug); });
        on_dxtrade = run_cli({"-c", dxtrade, command}, debug);
        beside.join();
        for (const auto& [broker, run] : {std::pair{"dxtrade", &on_dxtrade}, std::pair{"ibkr", &on_tws}}) {
            SCOPED_TRACE(std::string(broker) + " " + command);
            EXPECT_EQ(run->status, 0) << run->err;
            EXPECT_NE(run->out, "");
            EXPECT_EQ(secrets_in(run->out), "") << run->out;
            EXPECT_EQ(secrets_in(run->err), "") << run->err;
        }
        // The debug lines were on: each push message is named on stderr.
        EXPECT_NE(on_dxtrade.err.find("[ws] Got message type="), std::string::npos) << on_dxtrade.err;
    }
    EXPECT_EQ(sim.stop(), 0) << sim.err();
    EXPECT_EQ(files_with_the_login(dir_ + "/dxtrade-conf"), std::vector<std::string>{});
    EXPECT_EQ(files_with_the_login(dir_ + "/tws-conf"), std::vector<std::string>{});
}

TEST_F(CliSecretsKeyring, ARefusedLoginDoesNotShowThePasswordTried) {
    SimProcess sim(dir_, {"--scenario", dxtrade_scenario()});
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    const std::string config = dir_ + "/config.toml";
    std::ofstream(config) << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << sim.value("dxtrade_url") << "\"\n";
    ASSERT_THAT(system_credential_store()->set_secret("username", kUser), IsOk());
    // The terminal's CSRF token and cookies still come with its page; only the password is wrong.
    const std::string wrong = "pw-wrong-Vb6yM1";
    ASSERT_THAT(system_credential_store()->set_secret("password", wrong), IsOk());
    CliRun run = run_cli({"-c", config, "status"}, {"QUILLON_DEBUG=1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Connection failed: login failed"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(wrong), std::string::npos) << run.err;
    EXPECT_EQ(secrets_in(run.err), "") << run.err;
}

TEST_F(CliSecretsKeyring, NoCopyOfThePasswordStaysInMemoryOnceLoggedIn) {
    // A long password lives on the heap; a short one fits the inline buffer of a string, which every
    // move of it copies.
    for (const std::string& password : {kPassword, std::string("pw-9xQz!k")}) {
        SCOPED_TRACE(password);
        // A directory of its own for each simulator's port file.
        const std::string sim_dir = dir_ + "/sim-" + std::to_string(password.size());
        fs::create_directories(sim_dir);
        SimProcess sim(sim_dir, {"--scenario", dxtrade_scenario(password)});
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        const std::string config =
            config_with_login("conf-" + std::to_string(password.size()),
                              "broker_type = \"dxtrade\"\nbase_url = \"" + sim.value("dxtrade_url") + "\"\n", password);
        // AddressSanitizer's fake stacks keep the frames of returned functions apart, where no later
        // call overwrites them and the wipe of the stack below the parser cannot reach: the frames
        // go on the real stack, as in a build without it.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::vector<std::string> env = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan ? ":" : "") +
                                              "detect_stack_use_after_return=0"};
        // The first run moves the login out of the file into the keyring, reads it back and logs in
        // with it; the second finds it in the keyring only.
        for (const char* run : {"moving the login", "with the login in the keyring"}) {
            SCOPED_TRACE(run);
            ChildProcess watch(dir_, QUILLON_CLI_PATH, {"-c", config, "watch"}, env);
            ASSERT_TRUE(watch.wait_for_output("QUOTE ", std::chrono::seconds(15))) << watch.err();
            const testing::MemorySearch search = testing::find_in_memory(watch.pid(), {password, kLoginSession});
            if (!search.unreadable.empty())
                GTEST_SKIP() << "the memory of another process cannot be read here: " << search.unreadable;
            EXPECT_EQ(search.places[0], std::vector<std::string>{}) << "where copies of the password are";
            EXPECT_FALSE(search.places[1].empty())
                << "the search finds what the process holds: the session cookie it goes on using";
            ::kill(watch.pid(), SIGTERM);
            ASSERT_TRUE(watch.wait(std::chrono::seconds(10))) << watch.err();
        }
    }
}

// The core files in dir ("core", "core.PID"), removed when `remove`.
int cores_in(const std::string& dir, bool remove = false) {
    int found = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind("core", 0) != 0) continue;
        ++found;
        if (remove) fs::remove(entry.path());
    }
    return found;
}

// How the core-dump test starts a program: through a shell that raises the core size limit to the
// hard one first (the machine's default of 0 would hide a process that dumps), and as the user
// nobody when the test runs as root, so that the owner of the /proc entry tells whether the process
// may dump (the kernel hands the files of an undumpable process's /proc entry to root).
struct DumpableLaunch {
    std::string program;
    std::vector<std::string> args;
    bool owner_tells = true;  // false: root, and no way to run as another user
};

DumpableLaunch dumpable_launch(const std::string& program, const std::vector<std::string>& args) {
    static const std::string kRaise = "ulimit -c \"$(ulimit -Hc)\" && exec \"$@\"";
    DumpableLaunch launch{"/bin/sh", {"-c", kRaise, "sh", program}};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    if (::geteuid() != 0) return launch;
    const std::string setpriv = "/usr/bin/setpriv";
    if (::access(setpriv.c_str(), X_OK) != 0) {
        launch.owner_tells = false;
        return launch;
    }
    std::vector<std::string> dropped = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", launch.program};
    dropped.insert(dropped.end(), launch.args.begin(), launch.args.end());
    return {setpriv, dropped};
}

// Whether `ready` came to hold within 10 s.
template <class Ready>
bool wait_until(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10) + testing::run_time_slack();
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The owner of the process's /proc/<pid>/status (the directory itself stays the process's user's).
std::optional<uid_t> proc_owner(pid_t pid) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

TEST(CliCoreDumpsE2e, AFatalSignalWritesNoCoreFile) {
    test_support::TempDir temp{"quillon-cli-cores"};
    const std::string dir = temp.path().string();
    // Where a core file would go (core_pattern "core"), writable by the user the programs run as.
    fs::permissions(dir, fs::perms::all);

    // A program that may dump: its entry is its own user's, and on a machine that writes core files
    // a fatal signal leaves one.
    bool machine_dumps = false;
    {
        const DumpableLaunch launch = dumpable_launch("/bin/sleep", {"30"});
        ChildProcess control(dir, launch.program, launch.args);
        ASSERT_GT(control.pid(), 0);
        const std::string comm = "/proc/" + std::to_string(control.pid()) + "/comm";
        ASSERT_TRUE(wait_until([&] { return slurp(comm) == "sleep\n"; }));
        const auto owner = proc_owner(control.pid());
        ASSERT_TRUE(owner);
        if (launch.owner_tells) {
            EXPECT_NE(*owner, 0u) << "the entry of a process that may dump is its user's";
        }
        ::kill(control.pid(), SIGABRT);
        const auto status = control.wait(std::chrono::seconds(10));
        ASSERT_TRUE(status);
        machine_dumps = WIFSIGNALED(*status) && WCOREDUMP(*status);
        cores_in(dir, true);
    }

    for (int signal_number : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal_number));
        // Waiting for the password on standard input, past its start.
        const DumpableLaunch launch =
            dumpable_launch(QUILLON_CLI_PATH, {"login", "--username", kUser, "--password-stdin"});
        ChildProcess cli(dir, launch.program, launch.args);
        ASSERT_GT(cli.pid(), 0);
        EXPECT_TRUE(wait_until([&] { return testing::core_size_limits(cli.pid()) == "Max core file size 0 0 bytes"; }))
            << "the core size limits stay " << testing::core_size_limits(cli.pid()) << "\n"
            << cli.err();
        const auto owner = proc_owner(cli.pid());
        ASSERT_TRUE(owner);
        if (launch.owner_tells) {
            EXPECT_EQ(*owner, 0u) << "the process is not dumpable";
        }
        ::kill(cli.pid(), signal_number);
        const auto status = cli.wait(std::chrono::seconds(10));
        ASSERT_TRUE(status) << cli.err();
        // AddressSanitizer takes SIGSEGV itself and exits with 1; otherwise the signal ends it.
        EXPECT_FALSE(WIFSIGNALED(*status) && WCOREDUMP(*status)) << "a core was dumped";
        EXPECT_EQ(cores_in(dir), 0);
    }
    if (!machine_dumps)
        std::cout << "note: this machine writes no core files (core_pattern " << slurp("/proc/sys/kernel/core_pattern")
                  << "), so only the limits and the owner were telling\n";
}

}  // namespace
}  // namespace quillon

#endif  // QUILLON_SIM_PATH
