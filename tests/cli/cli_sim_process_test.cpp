// quillon-cli end to end against quillon-sim started as a process with the example scenarios: reports
// from both brokers, HTTPS with the simulator's own CA, fault switches, the request log, and scenario
// files the simulator refuses.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "credential_store.h"
#include "support/matchers.h"
#include "support/run_cli.h"
#include "support/sim_process.h"
#include "support/temp_files.h"

using quillon::test_support::IsOk;

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

using testing::run_cli;
using testing::SimProcess;
using testing::slurp;

// The exact report texts compared in the tests below come from the values in these two example
// files, so an edit to an account, position, order or price there needs the same edit here.
const std::string kTwsExample = std::string(QUILLON_SOURCE_DIR) + "/examples/tws.toml";
const std::string kDxtradeExample = std::string(QUILLON_SOURCE_DIR) + "/examples/dxtrade.toml";

// A test starts a simulator in dir_, waits until it is ready, writes a configuration from the
// ports it reports, and then runs quillon-cli against that configuration. Simulators that follow
// one another share dir_, which is why the tests stop one and delete its port file before they
// start the next.
class CliAgainstSimProcessKeyring : public ::testing::Test {
protected:
    // The configurations written below hold no user name or password, so the login has to come
    // from the keyring. These two values are the ones examples/dxtrade.toml accepts. A failed
    // assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_THAT(system_credential_store()->set_secret("username", "demo-user"), IsOk());
        ASSERT_THAT(system_credential_store()->set_secret("password", "demo-pass"), IsOk());
    }

    // Call this after wait_ready, since the port is read from the simulator at this moment. The
    // text in extra goes in unchanged behind the [broker] keys, so it may add keys to that table
    // or open a new one such as [account].
    std::string ibkr_config(const SimProcess& sim, const std::string& extra = "") {
        const std::string path = dir_ + "/ibkr.toml";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a run can read it. Each call replaces the file, which means two
        // configurations of the same broker cannot be in use side by side.
        std::ofstream(path) << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://terminal.example\"\n"
                            << "gateway_address = \"127.0.0.1:" << sim.value("tws") << "\"\n"
                            << extra;
        return path;
    }
    // The URL comes whole from the simulator, so the same helper serves http and https runs. Like
    // ibkr_config it rewrites a single file on each call.
    std::string dxtrade_config(const SimProcess& sim, const std::string& extra = "") {
        const std::string path = dir_ + "/dxtrade.toml";
        std::ofstream(path) << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << sim.value("dxtrade_url")
                            << "\"\n"
                            << extra;
        return path;
    }

    test_support::TempDir temp_{"quillon-cli-simproc"};
    // Initialised from temp_, so it has to stay declared after it.
    std::string dir_ = temp_.path().string();
};

TEST_F(CliAgainstSimProcessKeyring, ExampleScenariosServeBothBrokers) {
    const std::string log = dir_ + "/requests.jsonl";
    // One process serves both brokers here, each on its own port, and writes the requests of both
    // into one log.
    SimProcess sim(dir_, {"--scenario", kTwsExample, "--scenario", kDxtradeExample, "--log", log});
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    EXPECT_EQ(sim.value("dxtrade_url"), "http://127.0.0.1:" + sim.value("dxtrade"));

    auto accounts = run_cli({"-c", ibkr_config(sim), "accounts"});
    EXPECT_EQ(accounts.status, 0) << accounts.err;
    // The text is compared byte for byte: a row without the mark still ends in a space after the
    // account type.
    EXPECT_EQ(accounts.out, "=== Accounts ===\n  DU1234567 (DU1234567) - Paper  *\n  DU7654321 (DU7654321) - Paper \n");

    auto positions = run_cli({"-c", ibkr_config(sim), "positions"});
    EXPECT_EQ(positions.status, 0) << positions.err;
    // Cost is the amount for the whole position and Cost Basis the price of one share: 100 x
    // 150.25 = 15025.00. For the short position the amount is printed without a sign: 20 x 420.50
    // = 8410.00.
    EXPECT_EQ(positions.out,
              "Symbol          Qty         Cost   Cost Basis\n"
              "----------------------------------------------\n"
              "AAPL          100.0     15025.00       150.25\n"
              "MSFT          -20.0      8410.00       420.50\n");

    auto status = run_cli({"-c", dxtrade_config(sim), "status"});
    EXPECT_EQ(status.status, 0) << status.err;
    // The two orders counted in the last line are the rows 11 and 12 that the orders report below
    // lists.
    EXPECT_EQ(status.out,
              "=== Account Status ===\n"
              "Account:  ACC-PAPER-1 (DEMO1)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n--- Metrics ---\n"
              "Equity:              25000.50\n"
              "Available Funds:     20000.00\n"
              "Open P&L:              512.25\n"
              "\nPositions: 2\nOrders:    2\n");

    auto orders = run_cli({"-c", dxtrade_config(sim), "orders"});
    EXPECT_EQ(orders.status, 0) << orders.err;
    // The one Price column serves both order types: 410.50 for the LIMIT order and 180.00 for the
    // STOP order.
    EXPECT_EQ(orders.out,
              "Id Symbol       Side     Type      Qty      Price     Status\n"
              "-------------------------------------------------------------\n"
              "11 MSFT          BUY    LIMIT     10.0     410.50    WORKING\n"
              "12 AAPL         SELL     STOP     50.0     180.00    WORKING\n");

    // The simulator is stopped before its log is read, so nothing is still being written to the
    // file when the checks below look through it.
    EXPECT_EQ(sim.stop(), 0) << sim.err();
    // Every request is in the log, from both sides; the login's password is masked.
    const std::string lines = slurp(log);
    // The greeting that opens a TWS connection starts with "API" and comes before the client has
    // given an id, so the entry carries -1 for both the client and the message.
    EXPECT_NE(lines.find(R"({"broker":"tws","connection":1,"client_id":-1,"message_id":-1,"fields":["API")"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find(R"("broker":"dxtrade","kind":"http","method":"POST","target":"/api/auth/login")"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find(R"("broker":"dxtrade","kind":"upgrade")"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("demo-pass"), std::string::npos) << lines;
    // Cookies are logged by name only: the log holds no session.
    std::size_t cookies = 0, masked = 0;
    // Searching on from at + 1 visits each occurrence once. The 14 characters compared are the 11
    // of "JSESSIONID=" and three asterisks, and a match adds 1 to masked.
    for (std::size_t at = lines.find("JSESSIONID="); at != std::string::npos; at = lines.find("JSESSIONID=", at + 1)) {
        ++cookies;
        masked += lines.compare(at, 14, "JSESSIONID=***") == 0;
    }
    // Without this check a log holding no cookie at all would pass the next one, as 0 equals 0.
    EXPECT_GT(cookies, 0u) << lines;
    EXPECT_EQ(masked, cookies) << lines;
}

TEST_F(CliAgainstSimProcessKeyring, HttpsTrustedThroughTheWrittenCaFile) {
    // The simulator writes the certificate of its CA to the file named here, and the trusted run
    // below is pointed at that same file.
    SimProcess sim(dir_, {"--scenario", kDxtradeExample, "--https", "--ca-file", dir_ + "/ca.pem"});
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    EXPECT_EQ(sim.value("ca_file"), dir_ + "/ca.pem");
    EXPECT_EQ(sim.value("tws"), "");  // a file without [tws] serves no TWS port
    // Fatal, because over plain http the untrusted run would have no certificate to refuse and the
    // rest of the test would tell nothing.
    ASSERT_EQ(sim.value("dxtrade_url").rfind("https://127.0.0.1:", 0), 0u) << sim.value("dxtrade_url");

    // This run and the next differ only in SSL_CERT_FILE, the variable OpenSSL reads for its
    // trusted certificates. The different results therefore come from the CA alone.
    auto untrusted = run_cli({"-c", dxtrade_config(sim), "accounts"});
    EXPECT_EQ(untrusted.status, 1);
    EXPECT_EQ(untrusted.out, "");

    auto trusted = run_cli({"-c", dxtrade_config(sim), "accounts"}, {"SSL_CERT_FILE=" + sim.value("ca_file")});
    EXPECT_EQ(trusted.status, 0) << trusted.err;
    // The live account is listed although the configuration does not set allow_live: that setting
    // does not hide accounts from this report.
    EXPECT_EQ(trusted.out, "=== Accounts ===\n  ACC-PAPER-1 (DEMO1) - Paper  *\n  ACC-LIVE-2 (LIVE2) - Live \n");
}

TEST_F(CliAgainstSimProcessKeyring, FaultSwitchesMakeBothBrokersFail) {
    struct Case {
        // An option and its value. The trace line in the loop reads both elements, so a case needs
        // at least two.
        std::vector<std::string> switches;
        bool tws_fails;
        std::optional<bool> dxtrade_fails;  // none: not checked
    };
    // The first two switches break both brokers. The last two break one each, and the other broker
    // must then still answer with exit 0, which shows that the switch stays with its own side.
    const std::vector<Case> cases = {
        {{"--fault", "refuse"}, true, true},
        {{"--fault", "close-after-accounts"}, true, true},
        {{"--fault", "duplicate-client-id=2001"}, true, false},
        {{"--http-status", "/api/auth/login=503"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches[0] + " " + c.switches[1]);
        std::vector<std::string> args{"--scenario", kTwsExample, "--scenario", kDxtradeExample};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        SimProcess sim(dir_, args);
        ASSERT_TRUE(sim.wait_ready()) << sim.err();

        // The client id given on the command line: a refused one is not retried with the next id.
        auto tws = run_cli({"-c", ibkr_config(sim), "--client-id", "2001", "accounts"});
        EXPECT_EQ(tws.status, c.tws_fails ? 1 : 0) << tws.err;
        if (c.tws_fails) {
            EXPECT_EQ(tws.out, "");
        }
        // This asks whether an expectation is set, not whether it is true. For the
        // duplicate-client-id case the value is false, so the run still takes place and has to end
        // with exit 0.
        if (c.dxtrade_fails) {
            auto dx = run_cli({"-c", dxtrade_config(sim), "accounts"});
            EXPECT_EQ(dx.status, *c.dxtrade_fails ? 1 : 0) << dx.err;
            if (*c.dxtrade_fails) {
                EXPECT_EQ(dx.out, "");
            }
        }
        EXPECT_EQ(sim.stop(), 0) << sim.err();
        // The next case starts a simulator in the same directory, and a port file left behind
        // would still show the ports of this one.
        std::filesystem::remove(dir_ + "/ports");
    }
}

// A run of quillon-cli with its wall time.
struct TimedRun {
    testing::CliRun run;
    std::chrono::milliseconds took;
};
// The time covers the whole life of the process, from before its start until run_cli has returned
// with its output. The steady clock keeps a change of the system time out of the figure.
TimedRun timed_cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const auto start = std::chrono::steady_clock::now();
    testing::CliRun run = run_cli(args, env);
    return {std::move(run),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

// The last line of a run's standard error.
std::string last_line(const std::string& err) {
    std::string text = err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // When no newline is left, rfind gives npos, and npos + 1 wraps to 0, so a single line comes
    // back whole. For example "a\nb\n" gives "b", and an empty text gives an empty string.
    return text.substr(text.rfind('\n') + 1);
}

TEST_F(CliAgainstSimProcessKeyring, DxtradeRunsAnswerFastWithOrWithoutASwitch) {
    // Quotes that never tick: the terminal is quiet after its snapshot.
    std::string quiet = slurp(kDxtradeExample);
    const auto at = quiet.find("quote_interval_ms = 1000");
    // Fatal, since replace would throw on npos. It also catches an example file whose interval was
    // changed.
    ASSERT_NE(at, std::string::npos);
    // 24 is the length of the text searched for, "quote_interval_ms = 1000", so the whole setting
    // is exchanged.
    quiet.replace(at, 24, "quote_interval_ms = 0");
    const std::string quiet_path = dir_ + "/quiet.toml";
    std::ofstream(quiet_path) << quiet;

    // The same checks run with ticking and with silent quotes, so a run that needed a later quote
    // to finish would show up in the second round.
    for (const std::string& scenario : {kDxtradeExample, quiet_path}) {
        SCOPED_TRACE(scenario);
        SimProcess sim(dir_, {"--scenario", scenario});
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        auto status = timed_cli({"-c", dxtrade_config(sim), "status"});
        EXPECT_EQ(status.run.status, 0) << status.run.err;
        EXPECT_NE(status.run.out.find("Positions: 2\nOrders:    2\n"), std::string::npos) << status.run.out;
        // Not a speed figure (bench/ has those): the run must not wait out the 3 s snapshot window.
        EXPECT_LT(status.took, std::chrono::seconds(3) + testing::run_time_slack());

        // Another account than the terminal's current one: one switch, no fixed wait.
        auto live =
            timed_cli({"-c", dxtrade_config(sim, "[account]\nid = \"ACC-LIVE-2\"\nallow_live = true\n"), "status"});
        EXPECT_EQ(live.run.status, 0) << live.run.err;
        EXPECT_NE(live.run.out.find("Account:  ACC-LIVE-2 (LIVE2)\n"), std::string::npos) << live.run.out;
        EXPECT_LT(live.took, std::chrono::seconds(3) + testing::run_time_slack());
        EXPECT_EQ(sim.stop(), 0) << sim.err();
        std::filesystem::remove(dir_ + "/ports");
    }
}

TEST_F(CliAgainstSimProcessKeyring, DxtradePushFaultsFailOrBoundTheRun) {
    struct Case {
        std::vector<std::string> switches;
        int status;
        std::string last_line;
        // The bounds of the wall time: at_least is inclusive, below is exclusive and gets the
        // slack for slow machines added.
        std::chrono::seconds at_least, below;
    };
    // Each case ends in its own way. A closed channel must fail at once, within 3 s. A silent one
    // runs into the 12 s wait for the account list. A snapshot held back for 12000 ms comes after
    // the 10 s window, so the run has to be over before the 12 s at which the data would arrive.
    const std::vector<Case> cases = {
        {{"--fault", "close-after-accounts"},
         1,
         "Connection failed: WebSocket error: push channel closed before the positions, orders and metrics of "
         "ACC-PAPER-1 arrived",
         std::chrono::seconds(0),
         std::chrono::seconds(3)},
        {{"--fault", "silent"},
         1,
         "Connection failed: WebSocket error: no account list received from the push channel within 12 s",
         std::chrono::seconds(12),
         std::chrono::seconds(15)},
        // The window passes with the channel open: no report of a part of the account as its whole.
        {{"--fault", "slow-snapshot=12000"},
         1,
         "Connection failed: WebSocket error: the terminal sent no positions, no orders and no metrics for "
         "ACC-PAPER-1 within 10 s; try again, or raise [broker] snapshot_timeout_s",
         std::chrono::seconds(10),
         std::chrono::seconds(12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches[1]);
        std::vector<std::string> args{"--scenario", kDxtradeExample};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        SimProcess sim(dir_, args);
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        // With the debug lines on, standard error holds more than the reason, so the check of the
        // last line below also shows that no debug output follows it.
        auto run = timed_cli({"-c", dxtrade_config(sim), "positions"}, {"QUILLON_DEBUG=1"});
        EXPECT_EQ(run.run.status, c.status) << run.run.err;
        const std::string err = run.run.err;
        EXPECT_NE(err.find(c.last_line + "\n"), std::string::npos) << err;
        if (c.status != 0) {
            EXPECT_EQ(run.run.out, "");
            EXPECT_EQ(last_line(err), c.last_line);
        }
        // The slack is added to the upper bound alone: a busy machine can make a run longer, but
        // it cannot make a wait end early.
        EXPECT_GE(run.took, c.at_least);
        EXPECT_LT(run.took, c.below + testing::run_time_slack());
        EXPECT_EQ(sim.stop(), 0) << sim.err();
        std::filesystem::remove(dir_ + "/ports");
    }
}

// A TWS whose positions answer floods or breaks off: the run fails with the reason and prints no
// report, rather than an account shown with some or none of its positions.
TEST_F(CliAgainstSimProcessKeyring, BrokenTwsPositionsAnswerFailsTheRun) {
    struct Case {
        std::string fault;
        std::string last_line;
    };
    // The first answer goes on past the limit of 100000 rows. The second ends in the middle of a
    // message, which has to be told apart from an account with few positions.
    const std::vector<Case> cases = {
        {"flood-positions",
         "Connection failed: config error: Failed to fetch positions: the positions answer from TWS exceeds the limit "
         "of 100000 rows"},
        {"cut-positions",
         "Connection failed: config error: Failed to fetch positions: connection closed by TWS: failed to fill whole "
         "buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        SimProcess sim(dir_, {"--scenario", kTwsExample, "--fault", c.fault});
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        auto run = timed_cli({"-c", ibkr_config(sim), "positions"});
        EXPECT_EQ(run.run.status, 1) << run.run.err;
        EXPECT_EQ(run.run.out, "");
        EXPECT_EQ(last_line(run.run.err), c.last_line);
        // Only an upper bound, there to catch a run that goes on reading the flood or waits on the
        // closed connection.
        EXPECT_LT(run.took, std::chrono::seconds(30) + testing::run_time_slack());
        EXPECT_EQ(sim.stop(), 0) << sim.err();
        std::filesystem::remove(dir_ + "/ports");
    }
}

TEST_F(CliAgainstSimProcessKeyring, HungTerminalEndsTheRunWithinTheRequestBound) {
    // The page never answered, and (in a second simulator) the account switch never answered.
    const std::string hung_dir = dir_ + "/hung", switch_dir = dir_ + "/switch";
    std::filesystem::create_directories(hung_dir);
    std::filesystem::create_directories(switch_dir);
    SimProcess hung(hung_dir, {"--scenario", kDxtradeExample, "--fault", "hang"});
    // With a path the hang covers that request alone, so the page and the login before it are
    // answered and the run gets as far as the account switch.
    SimProcess stuck(switch_dir, {"--scenario", kDxtradeExample, "--fault", "hang=/api/accounts/switch"});
    ASSERT_TRUE(hung.wait_ready()) << hung.err();
    ASSERT_TRUE(stuck.wait_ready()) << stuck.err();
    const std::string page_config = dxtrade_config(hung);
    // Written by hand under another name, because a second call of dxtrade_config would overwrite
    // the file the first run is using.
    const std::string switch_config = dir_ + "/switch.toml";
    std::ofstream(switch_config) << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << stuck.value("dxtrade_url")
                                 << "\"\n[account]\nid = \"ACC-LIVE-2\"\nallow_live = true\n";

    TimedRun page, sw;
    // The two runs wait out their 30 s side by side, which halves the time of the test. The thread
    // writes sw through a reference, so sw may be read only after the join. No fatal assertion may
    // stand between here and the join either: leaving the function with the thread still joinable
    // would terminate the program.
    std::thread second([&] { sw = timed_cli({"-c", switch_config, "status"}); });
    page = timed_cli({"-c", page_config, "status"});
    second.join();

    EXPECT_EQ(page.run.status, 1);
    EXPECT_EQ(last_line(page.run.err), "Connection failed: HTTP error: terminal page timed out: no answer from " +
                                           hung.value("dxtrade_url") + " within 30 s");
    EXPECT_EQ(sw.run.status, 1);
    // The message names the full target of the stuck request, which tells this timeout apart from
    // that of the page above.
    EXPECT_EQ(last_line(sw.run.err), "Connection failed: HTTP error: account switch timed out: no answer from " +
                                         stuck.value("dxtrade_url") +
                                         "/api/accounts/switch?accountId=ACC-LIVE-2 within 30 s");
    for (const TimedRun* r : {&page, &sw}) {
        EXPECT_GE(r->took, std::chrono::seconds(30));
        EXPECT_LT(r->took, std::chrono::seconds(40) + testing::run_time_slack());
    }
}

TEST_F(CliAgainstSimProcessKeyring, TheConfiguredAccountOrNone) {
    SimProcess sim(dir_, {"--scenario", kTwsExample, "--scenario", kDxtradeExample});
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    // Live accounts are allowed here so that the runs fail because the account is unknown and not
    // because of the guard for live accounts.
    const std::string nope = "[account]\nid = \"NOPE\"\nallow_live = true\n";

    auto tws = run_cli({"-c", ibkr_config(sim, nope), "positions"});
    EXPECT_EQ(tws.status, 1);
    EXPECT_EQ(tws.out, "");
    EXPECT_EQ(last_line(tws.err),
              "Connection failed: config error: account NOPE is not among the accounts of this "
              "login: DU1234567 (Paper), DU7654321 (Paper)");

    auto dx = run_cli({"-c", dxtrade_config(sim, nope), "positions"});
    EXPECT_EQ(dx.status, 1);
    EXPECT_EQ(dx.out, "");
    EXPECT_EQ(last_line(dx.err),
              "Connection failed: config error: account NOPE is not among the accounts of this "
              "login: ACC-PAPER-1 (Paper), ACC-LIVE-2 (Live)");

    // Without allow_live the guard refuses the live account and names the paper ones instead.
    auto live = run_cli({"-c", dxtrade_config(sim, "[account]\nid = \"ACC-LIVE-2\"\n"), "positions"});
    EXPECT_EQ(live.status, 1);
    EXPECT_EQ(last_line(live.err),
              "Paper accounts of this login: ACC-PAPER-1. Choose one with [account] id in the configuration file.");
    EXPECT_EQ(sim.stop(), 0) << sim.err();
    std::filesystem::remove(dir_ + "/ports");

    // The terminal does not move to the configured account (its switch is refused): the run fails
    // instead of showing the account it stayed on.
    SimProcess refusing(dir_, {"--scenario", kDxtradeExample, "--http-status", "/api/accounts/switch=403"});
    ASSERT_TRUE(refusing.wait_ready()) << refusing.err();
    auto stayed =
        timed_cli({"-c", dxtrade_config(refusing, "[account]\nid = \"ACC-LIVE-2\"\nallow_live = true\n"), "positions"});
    EXPECT_EQ(stayed.run.status, 1);
    EXPECT_EQ(stayed.run.out, "");
    // The run compares the account the terminal is on with the configured one, so a refused switch
    // is reported in the same words as a switch made by another session.
    EXPECT_EQ(last_line(stayed.run.err),
              "Connection failed: login failed: the terminal switched to ACC-PAPER-1 while "
              "connecting; another session may be using this login");
    // The mismatch must be noticed soon, without waiting out the 10 s snapshot window or the 30 s
    // request bound.
    EXPECT_LT(stayed.took, std::chrono::seconds(5) + testing::run_time_slack());
}

TEST_F(CliAgainstSimProcessKeyring, ScenarioErrorsNameTheKeyAndStopTheStart) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[dxtrade]\nusername = \"a\"\nusernmae = \"b\"\n", "unknown key \"dxtrade.usernmae\" (line 3)"},
        {"[[dxtrade.accounts]]\nid = \"A\"\npaper = true\n", "unknown key \"dxtrade.accounts[0].paper\""},
        {"[dxtrade]\ncurrent_account = \"NOPE\"\n", "dxtrade.current_account: no account \"NOPE\""},
        {"[tws]\nmanaged_acounts = [\"DU1\"]\n", "managed_acounts"},
        {"[tws.faults]\nrefuse = true\n", "refuse"},
        {"[ibkr]\n", "unknown key \"ibkr\""},
        {"[dxtrade\n", "(line 1)"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const std::string path = dir_ + "/bad.toml";
        std::ofstream(path) << text;
        SimProcess sim(dir_, {"--scenario", path});
        // wait_ready has to report failure when the process ends before it serves anything. The
        // exit status and the message then show that it ended because of the scenario.
        EXPECT_FALSE(sim.wait_ready());
        EXPECT_EQ(sim.exit_status(), 1);
        EXPECT_NE(sim.err().find(expected), std::string::npos) << sim.err();
    }
    // A port file that cannot be written, with the quote ticker already running: a clean exit 1.
    SimProcess unwritable(dir_, {"--scenario", kDxtradeExample, "--port-file", "/nonexistent/ports"});
    EXPECT_FALSE(unwritable.wait_ready());
    EXPECT_EQ(unwritable.exit_status(), 1);
    EXPECT_NE(unwritable.err().find("quillon-sim: cannot write /nonexistent/ports"), std::string::npos)
        << unwritable.err();
}

}  // namespace
}  // namespace quillon

#endif  // QUILLON_SIM_PATH
