// Secrets never leave the keyring through quillon-cli: every subcommand against both simulated brokers
// (quillon-sim as a process), with the debug lines on, prints neither the password nor a session
// cookie value nor the CSRF token; and a login moved out of config.toml leaves no copy in any file of
// the configuration's directory.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "credential_store.h"
#include "dxtrade/web_terminal.h"
#include "support/matchers.h"
#include "support/run_cli.h"
#include "support/sim_process.h"
#include "support/temp_files.h"

using quillon::test_support::IsOk;

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

namespace fs = std::filesystem;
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
    std::string dxtrade_scenario() {
        std::string text = slurp(std::string(QUILLON_SOURCE_DIR) + "/examples/dxtrade.toml");
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"username = \"demo-user\"", "username = \"" + kUser + "\""},
              {"password = \"demo-pass\"", "password = \"" + kPassword + "\"\ncsrf_token = \"" + kCsrf + "\""}}) {
            const auto at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        const std::string path = dir_ + "/dxtrade-scenario.toml";
        std::ofstream(path) << text;
        return path;
    }

    // A configuration directory of its own holding config.toml with the login in it.
    std::string config_with_login(const std::string& name, const std::string& broker_lines) {
        const std::string conf = dir_ + "/" + name;
        fs::create_directories(conf);
        std::ofstream(conf + "/config.toml")
            << "[broker]\n"
            << broker_lines << "username = \"" << kUser << "\"\npassword = \"" << kPassword << "\"\n";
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

}  // namespace
}  // namespace quillon

#endif  // QUILLON_SIM_PATH
