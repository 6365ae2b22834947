// quillon-cli end to end against the simulated TWS on loopback: reports, exit statuses, error lines.
#include <fcntl.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/run_cli.h"
#include "support/temp_files.h"
#include "tws/tws_server.h"

namespace quillon {
namespace {

using sim::tws::TwsScenario;
using sim::tws::TwsServer;
using testing::run_cli;

// Runs quillon-cli with given arguments and compares its exit status, standard output and standard
// error with expected text. A test that needs a broker describes it as a TwsScenario, starts it
// through serve(), has config() write a TOML file pointing at that server's port, and passes the
// path with -c. The order matters: config() called before serve() writes port 1, where the failure
// tests expect a refused connection. Server and temporary directory belong to the fixture, so each
// test gets new ones. The usage tests at the end need neither and stand outside the fixture.
class CliAgainstTwsE2e : public ::testing::Test {
protected:
    // start() returns an optional that holds a value on failure. Port 0 lets the system pick a
    // free port, which config() reads back from the server. The ASSERT leaves only this helper, so
    // a test goes on after a failed start.
    void serve(TwsScenario scenario) {
        server_ = std::make_unique<TwsServer>(std::move(scenario));
        ASSERT_FALSE(server_->start(0).has_value());
    }

    // The port is the explicit argument, else the running server's, else 1. Every call rewrites
    // the same config.toml, so an earlier returned path then names the new content; a run must
    // finish before the next call. The extra text lands after the [broker] keys and needs its own
    // table header unless it adds to that table.
    std::string config(const std::string& extra = "", std::optional<int> port = std::nullopt) {
        const std::string path = dir_ + "/config.toml";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a run can read the file.
        std::ofstream(path) << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://terminal.example\"\n"
                            << "gateway_address = \"127.0.0.1:" << port.value_or(server_ ? server_->port() : 1)
                            << "\"\n"
                            << extra;
        return path;
    }

    // dir_ is initialised from temp_, so temp_ must stay declared first. Members are destroyed in
    // reverse order: the server stops before the directory object goes.
    test_support::TempDir temp_{"quillon-cli-test"};
    std::string dir_ = temp_.path().string();
    std::unique_ptr<TwsServer> server_;
};

// The exact report texts below depend on these values; change both together. For example 100
// shares at 150.25 give the 15025.00 in the positions report, and -5 at 400 gives 2000.00, without
// the sign.
TwsScenario two_paper_accounts() {
    TwsScenario s;
    s.managed_accounts = {"DU111", "DU222"};
    sim::tws::TwsPosition aapl;
    aapl.account = "DU111";
    aapl.contract.con_id = 265598;
    aapl.contract.symbol = "AAPL";
    aapl.position = 100;
    aapl.avg_cost = 150.25;
    // Copied from aapl to keep the account; the 13-letter symbol is what widens the symbol column.
    sim::tws::TwsPosition long_name = aapl;
    long_name.contract.symbol = "BRKLONGSYMBOL";
    long_name.contract.con_id = 1;
    long_name.position = -5;
    long_name.avg_cost = 400;
    s.positions = {aapl, long_name};
    sim::tws::TwsOrder order;
    order.order_id = 7;
    order.contract = aapl.contract;
    order.action = "SELL";
    order.total_quantity = 10;
    order.order_type = "LMT";
    order.lmt_price = 190.5;
    order.account = "DU111";
    order.client_id = 2001;  // placed by quillon-cli's client id, so it may cancel it
    s.open_orders = {order};
    // The values are strings, so one of them can be non-numeric. Of the three, only TotalCashValue
    // shows up in the expected status report, as 2500.00.
    s.account_summary = {{"DU111", "NetLiquidation", "100000.5", "USD"},
                         {"DU111", "TotalCashValue", "2500", "USD"},
                         {"DU111", "AvailableFunds", "abc", "USD"}};
    return s;
}

TEST_F(CliAgainstTwsE2e, Reports) {
    serve(two_paper_accounts());
    const auto path = config();

    auto accounts = run_cli({"-c", path, "accounts"});
    EXPECT_EQ(accounts.status, 0) << accounts.err;
    // The first account carries the star and is the one status reports on. The unmarked line ends
    // in a space, which this exact comparison includes.
    EXPECT_EQ(accounts.out, "=== Accounts ===\n  DU111 (DU111) - Paper  *\n  DU222 (DU222) - Paper \n");
    // The line names the TWS address, not the (unused) base URL.
    EXPECT_EQ(accounts.err.rfind("Connecting to 127.0.0.1:" + std::to_string(server_->port()) + "...\n", 0), 0u)
        << accounts.err;

    auto positions = run_cli({"-c", path, "positions"});
    EXPECT_EQ(positions.status, 0) << positions.err;
    // The symbol column is as wide as the longest symbol.
    EXPECT_EQ(positions.out,
              "Symbol             Qty         Cost   Cost Basis\n"
              "-------------------------------------------------\n"
              "AAPL             100.0     15025.00       150.25\n"
              "BRKLONGSYMBOL     -5.0      2000.00       400.00\n");

    // Here -c follows the subcommand, unlike in the other runs, so both positions are covered.
    auto orders = run_cli({"orders", "-c", path});
    EXPECT_EQ(orders.status, 0) << orders.err;
    // TWS orders carry no legs, and the report reads quantity and price from the first leg.
    EXPECT_EQ(orders.out,
              "Id Symbol       Side     Type      Qty      Price     Status\n"
              "-------------------------------------------------------------\n"
              "7  AAPL         SELL    LIMIT     10.0     190.50    WORKING\n");

    auto status = run_cli({"-c", path, "status"});
    EXPECT_EQ(status.status, 0) << status.err;
    // Non-numeric summary values are skipped.
    EXPECT_EQ(status.out,
              "=== Account Status ===\n"
              "Account:  DU111 (DU111)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n--- Metrics ---\n"
              "Cash Balance:         2500.00\n"
              "\nPositions: 2\nOrders:    1\n");
}

// An id such as U999 counts as live, while the DU ids above are shown as paper. The guard acts
// while connecting, so no part of a report reaches standard output.
TEST_F(CliAgainstTwsE2e, LiveAccountIsRefusedUnlessAllowed) {
    TwsScenario live;
    live.managed_accounts = {"U999"};
    serve(live);
    auto refused = run_cli({"-c", config(), "status"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Connection failed: live account guard: account U999 is not a paper account "
                               "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.\n"),
              std::string::npos)
        << refused.err;

    // Rewrites the file the first run used and connects again to the same server; the setting
    // needs its own [account] table.
    auto allowed = run_cli({"-c", config("[account]\nallow_live = true\n"), "accounts"});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(allowed.out, "=== Accounts ===\n  U999 (U999) - Live  *\n");
}

TEST_F(CliAgainstTwsE2e, TwsBelowTheLowestApiVersionIsRefusedWithAnUpdateHint) {
    TwsScenario old;
    // One below the 164 the error line asks for, so the test sits right at the limit.
    old.server_version = 163;  // the simulator answers the handshake with the lower of both maxima
    serve(old);
    auto run = run_cli({"-c", config(), "status"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Connection failed: config error: Failed to connect to TWS/Gateway at 127.0.0.1:" +
                           std::to_string(server_->port()) +
                           " (client_id=2001): TWS/Gateway API version 163 is too old; update TWS/IB Gateway "
                           "(this client needs 164 or later)\n"),
              std::string::npos)
        << run.err;
}

// No server is started here. Config errors must open standard error, with no "Connecting to" line
// before them, while an unreachable address gets that line first.
TEST_F(CliAgainstTwsE2e, FailuresExitWithStatusOneAndNothingOnStdout) {
    const std::string missing = dir_ + "/missing.toml";
    const std::string bad = dir_ + "/bad.toml";
    std::ofstream(bad) << "[broker\n";
    const std::string unknown = dir_ + "/unknown.toml";
    std::ofstream(unknown) << "[broker]\nbroker_type = \"schwab\"\nbase_url = \"u\"\n";
    struct Case {
        std::vector<std::string> args;
        std::string err_prefix;
    };
    // The missing file is never created and the bad one has an unclosed table header. Where a
    // prefix stops after "Failed to parse", the parser's own wording is left open.
    const Case cases[] = {
        {{"-c", missing, "status"},
         "Error loading config: config error: Config file not found: " + missing + ". Copy config.example.toml to " +
             missing + "\n"},
        {{"-c", bad, "status"}, "Error loading config: config error: Failed to parse " + bad + ": "},
        {{"-c", unknown, "accounts"},
         "Error loading config: config error: Failed to parse " + unknown +
             ": unknown variant `schwab`, expected `dxtrade` or `ibkr`"},
        {{"-c", config("", 1), "status"}, "Connecting to 127.0.0.1:1...\n"},
    };
    for (const auto& c : cases) {
        auto run = run_cli(c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        EXPECT_EQ(run.err.rfind(c.err_prefix, 0), 0u) << run.err;
    }
    // The table compares only the opening of standard error, so the failure that follows the
    // connecting line is checked here. It relies on nothing listening on port 1.
    auto refused = run_cli({"-c", config("", 1), "status"});
    EXPECT_NE(refused.err.find("\nConnection failed: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Connection refused"), std::string::npos) << refused.err;
}

TEST_F(CliAgainstTwsE2e, DefaultAddressWithoutBaseUrlAndUnwritableReports) {
    // No base_url and no gateway_address: the line names the default TWS address.
    const std::string bare = dir_ + "/bare.toml";
    std::ofstream(bare) << "[broker]\nbroker_type = \"ibkr\"\nclient_id = 1\n";
    // Only the first line is checked: whether the connection then succeeds depends on what this
    // machine runs on port 4002.
    auto run = run_cli({"-c", bare, "status"});
    EXPECT_EQ(run.err.rfind("Connecting to 127.0.0.1:4002...\n", 0), 0u) << run.err;

    // A report that cannot be written fails the run: a full device, then a pipe nobody reads.
    serve(two_paper_accounts());
    const auto path = config();
    // Every write to /dev/full fails with "no space left", so the report is produced but cannot be
    // delivered.
    auto full = testing::run_cli_to({"-c", path, "positions"}, "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("\nError writing report: No space left on device\n"), std::string::npos) << full.err;
    // The read end is closed before the run. With a reader still open, the short report would fit
    // in the pipe's buffer and the write would succeed. The run must also survive SIGPIPE, or it
    // would die before printing its error line.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    auto closed = testing::run_cli_to({"-c", path, "positions"}, fds[1]);
    ::close(fds[1]);
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.err.find("\nError writing report: Broken pipe\n"), std::string::npos) << closed.err;
    // A closed standard output (`>&-`): the report is not written anywhere else (the TWS socket
    // would otherwise take its number), and the run says so.
    for (const char* command : {"status", "positions", "orders"}) {
        auto none = testing::run_cli_without_stdout({"-c", path, command});
        EXPECT_EQ(none.status, 1) << command;
        EXPECT_NE(none.err.find("\nError writing report: Bad file descriptor\n"), std::string::npos) << none.err;
        // The search is case-sensitive, so the expected "Bad file descriptor" does not match it.
        EXPECT_EQ(none.err.find("bad "), std::string::npos) << none.err;
    }
}

// The open order arrives while connecting and is listed on standard error as a handshake order; it
// does not count as an event after the POST. Hearing nothing is a valid result, hence status 0.
// The chain number 7 is the scenario's order id.
TEST_F(CliAgainstTwsE2e, ProbeHistoryHearsNoOrdersFromTws) {
    serve(two_paper_accounts());
    auto run = run_cli({"-c", config(), "probe-history"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "No ORDERS events received within 10s after POST.\n");
    EXPECT_NE(run.err.find("Orders from WS handshake: 1\n  [handshake] AAPL WORKING chain=7\n"), std::string::npos)
        << run.err;
    // The match stops at "from=", leaving the value after it open.
    EXPECT_NE(run.err.find("\nPOST /api/orders/historyToOrders from="), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\nPOST sent, listening for WS response...\n"), std::string::npos) << run.err;
}

// Usage errors exit with 2, unlike the 1 of runs that fail later. Help and version go to standard
// output with status 0 and leave standard error empty.
TEST(CliUsageE2e, ExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool help_on_stdout;
        const char* err_part;
    };
    // x.toml need not exist: the missing subcommand is reported before any config is loaded.
    // err_part is not looked at in rows that expect standard output.
    const Case cases[] = {
        {{}, 2, false, "Subcommands:"},
        {{"-c", "x.toml"}, 2, false, "error: a subcommand is required but one was not provided"},
        {{"launch"}, 2, false, "error: the subcommand 'launch' wasn't recognized"},
        {{"status", "--bogus"}, 2, false, "Usage: quillon-cli"},
        {{"--help"}, 0, true, ""},
        {{"probe-history", "--help"}, 0, true, ""},
        {{"--version"}, 0, true, ""},
    };
    for (const auto& c : cases) {
        auto run = run_cli(c.args);
        EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args);
        if (c.help_on_stdout) {
            EXPECT_FALSE(run.out.empty());
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
        }
    }
    auto version = run_cli({"-V"});
    // Pins the program's version, so this text changes with each version bump; what follows the
    // bracket is left open.
    EXPECT_EQ(version.out.rfind("quillon-cli 0.5.43 (", 0), 0u) << version.out;
    auto help = run_cli({"--help"});
    // Looks for single phrases, so the layout and order of the help text may change freely.
    for (const char* text : {"Quillon CLI", "Path to config file", "CONFIG", "Connect and show account status",
                             "Connect and show open positions", "Connect and show pending orders", "Show accounts",
                             "Probe trade journal and trade history endpoints (dumps raw JSON)"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace quillon
