// quillon-cli against a hostile broker: quillon-sim serving tests/cli/fixtures/hostile.toml, whose
// every text carries escape sequences (title, clipboard, clear, colours), bidi overrides, newlines,
// NUL, C1 controls, malformed UTF-8 and long texts. Every report, lookup, outcome, error and watch
// line reaches the terminal inert and on its own line, the broker's text visible in its escaped
// form; --json still carries the text exactly as the broker sent it.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/run_cli.h"
#include "support/sim_process.h"
#include "support/temp_files.h"
#include "support/terminal_bytes.h"

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test_support::terminal_hazard;
using testing::BackgroundCli;
using testing::run_cli;
using testing::SimProcess;

const std::string kHostile = std::string(QUILLON_SOURCE_DIR) + "/tests/cli/fixtures/hostile.toml";
const std::string kHostileLogin = std::string(QUILLON_SOURCE_DIR) + "/tests/cli/fixtures/hostile_login.toml";

// No keyring: the web terminal's login comes from the environment.
const std::vector<std::string> kEnv = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillon-bus",
                                       "QUILLON_USERNAME=demo-user", "QUILLON_PASSWORD=demo-pass"};

// The hostile texts of the fixture as a terminal must show them (escaped, one line).
const std::string kTwsAccount = "DU1\\x1b]0;OWNED-TITLE\\x07\\u202e\\x9b";
const std::string kEvil = "EV\\x1b[2J\\x1b[5;35;47mIL\\r\\nAAPL 999";
const std::string kOrderSymbol = "ORD\\x1b[2J\\u200f";
const std::string kEvilRaw = "EV\x1b[2J\x1b[5;35;47mIL\r\nAAPL 999";  // as the broker sent it

std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct HostileSim {
    HostileSim(const std::string& scenario = kHostile) : sim(dir, {"--scenario", scenario}) {}
    std::string config(const std::string& broker, const std::string& extra = "") const {
        const std::string path = dir + "/" + broker + ".toml";
        std::ofstream out(path);
        if (broker == "ibkr")
            out << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"x\"\ngateway_address = \"127.0.0.1:"
                << sim.value("tws") << "\"\n";
        else
            out << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << sim.value("dxtrade_url") << "\"\n";
        out << extra;
        return path;
    }
    testing::CliRun run(const std::string& broker, std::vector<std::string> args, const std::string& extra = "") const {
        args.insert(args.begin(), {"-c", config(broker, extra)});
        return run_cli(args, kEnv);
    }

    test_support::TempDir temp{"quillon-hostile"};
    std::string dir = temp.path().string();
    SimProcess sim;
};

// One run of a table: its arguments, exit status, how many lines standard output has (0: not
// checked) and the escaped texts it must show on standard output or standard error.
struct HostileRun {
    std::vector<std::string> args;
    int status;
    std::size_t out_lines;
    std::vector<std::string> shown;
};

void check(const HostileSim& h, const std::string& broker, const HostileRun& c) {
    const auto run = h.run(broker, c.args);
    std::string what = broker;
    for (const auto& a : c.args) what += " " + a;
    SCOPED_TRACE(what);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(terminal_hazard(run.out), "") << run.out;
    EXPECT_EQ(terminal_hazard(run.err), "") << run.err;
    if (c.out_lines != 0) {
        EXPECT_EQ(line_count(run.out), c.out_lines) << run.out;
    }
    for (const auto& text : c.shown)
        EXPECT_NE((run.out + run.err).find(text), std::string::npos) << text << "\nin\n" << run.out << run.err;
}

class HostileBrokerE2e : public ::testing::Test {};

TEST_F(HostileBrokerE2e, TwsReportsLookupsOutcomesAndErrorsAreInert) {
    HostileSim h;
    ASSERT_TRUE(h.sim.wait_ready()) << h.sim.err();
    const HostileRun cases[] = {
        {{"accounts"}, 0, 3, {"  " + kTwsAccount + " (" + kTwsAccount + ") - Paper"}},
        {{"status"}, 0, 0, {"Account:  DU1234567"}},
        // Each position on its row: a newline or carriage return in a symbol forges none.
        {{"positions"}, 0, 2 + 4, {kEvil + "        100.0", "LONGLONGLONG"}},
        {{"orders"}, 0, 2 + 3, {kOrderSymbol + "\\xc3(", "LMT\\u2066", "SUB\\x1b]0;OWNED-TITLE\\x07MITTED\\n\\x9b"}},
        {{"search", "SRCH"}, 0, 1, {"SRCH\\x1b[2J\\r (Stock) A description", "\xe2\x80\xa6 [id 16]"}},
        {{"info", "INFO"}, 0, 0, {"Description: Info \\x1b]0;OWNED-TITLE\\x07 Inc\\nSymbol:      AAPL\\u2067\n"}},
        // TWS's rejection text, with a clipboard write and a forged outcome line in it.
        {{"buy", "GME", "1", "--yes"},
         1,
         0,
         {"Order refused: TWS error 201: Order rejected - reason:restricted\\x1b]52;c;T1dORUQ=\\x07\\nOrder 1002 "
          "placed: Filled\\u202e\\xff\\xfe\n"}},
        // Error lines that name the login's accounts.
        {{"--account", "DU9", "status"}, 1, 0, {"DU1234567 (Paper), " + kTwsAccount + " (Paper)\n"}},
    };
    for (const HostileRun& c : cases) check(h, "ibkr", c);

    // A run on the hostile account fails (the client sends TWS only printable ASCII), naming it escaped.
    const auto on_it = h.run("ibkr", {"--account", "DU1\x1b]0;OWNED-TITLE\x07\xe2\x80\xae\x9b", "status"});
    EXPECT_EQ(on_it.status, 1);
    EXPECT_EQ(terminal_hazard(on_it.err), "") << on_it.err;
    EXPECT_NE(on_it.err.find("got byte 0x1b in \"DU1\\x1b]0;OWNED-TITLE\\x07\\u202e"), std::string::npos) << on_it.err;

    // The documents carry the broker's text as it came.
    const auto json = h.run("ibkr", {"--json", "positions"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["positions"][0]["symbol"], kEvilRaw);
}

TEST_F(HostileBrokerE2e, DxtradeReportsLookupsOutcomesAndErrorsAreInert) {
    HostileSim h;
    ASSERT_TRUE(h.sim.wait_ready()) << h.sim.err();
    const std::string account = "ACC-\\x1b]52;c;T1dORUQ=\\x07\\u202e1";
    const HostileRun cases[] = {
        {{"accounts"}, 0, 2, {account + " (CODE\\x00\\u009b\\x1b]0;OWNED-TITLE\\x07) - Paper  *"}},
        {{"status"}, 0, 0, {"Account:  " + account + " (CODE\\x00"}},
        {{"positions"}, 0, 2 + 4, {kEvil + "        100.0", "\xe6\x97\xa5\xe6\x9c\xac"}},
        {{"orders"}, 0, 2 + 3, {"11 " + kOrderSymbol, "LIMIT\\u2066", "WORK\\x1b[5;35;47mING\\n\\x00"}},
        {{"search", "SRCH"}, 0, 1, {"SRCH\\x1b[2J\\r (STO\\x00CK) A description"}},
        {{"info", "INFO"},
         0,
         0,
         {"Symbol:      INFO\\x1b[2J\n", "Type:        ST\\x1b[2JK (\\u0085)\n", "Currency:    US\\u202eD\n",
          "Hours:       Mon\\x1b[5;35;47m\\x00\n"}},
        {{"quote", kEvilRaw}, 0, 1, {kEvil + " bid 1.00 ask 1.10"}},
        // The terminal refuses the order with a body of bare C1 bytes, malformed UTF-8, NUL and a
        // forged line.
        {{"buy", "AAPL", "1", "--yes"},
         1,
         0,
         {"Order refused: HTTP 400: ", "refused\\x1b]0;OWNED-TITLE\\x07\\x9b[2J\\xff\\xfe\\xc3(\\x00 Order 1003"}},
        {{"cancel", "99", "--yes"}, 1, 0, {"no pending order 99 on " + account}},
    };
    for (const HostileRun& c : cases) check(h, "dxtrade", c);

    const auto json = h.run("dxtrade", {"--json", "orders"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["orders"][0]["status"], std::string("WORK\x1b[5;35;47mING\n\0", 19));
}

// watch: one line per record whatever the broker's texts hold, each opening with its own word.
TEST_F(HostileBrokerE2e, WatchLinesStayOneLineEachOnBothBrokers) {
    HostileSim h;
    ASSERT_TRUE(h.sim.wait_ready()) << h.sim.err();
    const struct {
        std::string broker;
        std::string first;                // a line that shows the watch is running
        std::vector<std::string> change;  // what another run sends meanwhile
        std::string shown;                // a line the change brings, escaped
    } brokers[] = {
        // The fill of the order placed refreshes the positions at once, the hostile symbol among them.
        {"ibkr", "METRICS DU1234567", {"buy", "AAPL", "1", "--yes"}, "POSITION EV\\x1b[2J\\x1b[5;35;47mIL\\r\\nAAPL "},
        {"dxtrade",
         "LOCATE DESTINATIONS SIM\\x1b[2J\\u2066, LOC\\n\n",
         {"cancel", "11", "--yes"},
         // The terminal pushes only the order that changed.
         "ORDER 11 " + kOrderSymbol + " BUY LIMIT\\u2066 10 @ 410.50 CANCELED\n"},
    };
    for (const auto& b : brokers) {
        SCOPED_TRACE(b.broker);
        std::vector<std::string> args{"-c", h.config(b.broker), "watch", "--for", "30"};
        BackgroundCli watch(h.dir, args, kEnv);
        ASSERT_TRUE(watch.wait_for_output(b.first, 10s)) << watch.out() << watch.err();
        const auto sent = h.run(b.broker, b.change);
        EXPECT_EQ(sent.status, 0) << sent.err;
        EXPECT_TRUE(watch.wait_for_output(b.shown, 10s)) << watch.out();
        watch.signal(SIGTERM);
        EXPECT_EQ(watch.wait(10s), 0) << watch.err();
        const std::string out = watch.out();
        EXPECT_EQ(terminal_hazard(out), "") << out;
        EXPECT_EQ(terminal_hazard(watch.err()), "") << watch.err();
        std::size_t start = 0;
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = out.substr(start, end - start);
            const std::string word = line.substr(0, line.find(' '));
            const bool known = word == "ORDER" || word == "ORDERS" || word == "POSITION" || word == "POSITIONS" ||
                               word == "METRICS" || word == "QUOTE" || word == "LOCATE" || word == "ACCOUNTS" ||
                               word == "ACCOUNT" || word == "INSTRUMENTS" || word == "FILL";
            EXPECT_TRUE(known) << line;
        }
    }
}

// The web terminal refuses the login with a message of escape sequences, DEL, C1, an override and
// a newline that would forge "The login works" as a line of its own.
TEST_F(HostileBrokerE2e, ALoginRefusalIsShownOnItsLine) {
    HostileSim h(kHostileLogin);
    ASSERT_TRUE(h.sim.wait_ready()) << h.sim.err();
    const auto run = h.run("dxtrade", {"status"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(terminal_hazard(run.err), "") << run.err;
    EXPECT_NE(run.err.find("Connection failed: login failed: Login failed: {\\n  \"loginInfoTO\": {\\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" \\x7f\\u009b2J \\u202eDROWSSAP\\nThe login works"), std::string::npos) << run.err;
    // Connecting, the login from the environment, the failure, the way out: nothing more.
    EXPECT_EQ(line_count(run.err), 4u) << run.err;
    EXPECT_EQ(run.err.find("\nThe login works"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\nrun `quillon-cli login` to replace the stored login\n"), std::string::npos);
}

}  // namespace
}  // namespace quillon

#endif  // QUILLON_SIM_PATH
