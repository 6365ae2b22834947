// quillon-cli end to end against the simulated DXtrade web terminal on loopback, with the login
// in the real Secret Service: reports, the history probe, and the failure lines.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "credential_store.h"
#include "dxtrade/push_server.h"
#include "dxtrade/web_terminal.h"
#include "support/matchers.h"
#include "support/run_cli.h"
#include "support/temp_files.h"

using quillon::test_support::IsOk;

namespace quillon {
namespace {

using sim::dxtrade::PushServer;
using sim::dxtrade::WebAccount;
using sim::dxtrade::WebScenario;
using sim::dxtrade::WebTerminal;
using testing::run_cli;

// Writes through the same credential store the CLI process reads, so a call here changes the login
// of the next run_cli. An ASSERT in a helper returns from the helper alone: after a failed store
// the calling test still goes on.
void store_login(const std::string& user, const std::string& password) {
    ASSERT_THAT(system_credential_store()->set_secret("username", user), IsOk());
    ASSERT_THAT(system_credential_store()->set_secret("password", password), IsOk());
}

// Two accounts of one login: a paper one that is current and has all the data, and a live one with
// no reports of its own. The expected texts and counts in the tests below are derived from these
// values, so a change here has to be carried over to them.
WebScenario demo_scenario() {
    WebScenario s;
    WebAccount paper;
    paper.id = "ACC-PAPER-1";
    paper.account_code = "DEMO1";
    paper.metrics_json = R"({"equity":25000.5,"availableFunds":20000,"openPl":-12.345})";
    // The first position has no symbol, only a position code, and the second has no cost fields;
    // the positions report must show AAPL-POS for the one and 0.00 for the other.
    paper.positions_json =
        R"([{"uid":"p1","accountId":"ACC-PAPER-1","positionKey":{"instrumentId":7,"positionCode":"AAPL-POS"},"quantity":100,"cost":15025.0,"costBasis":150.25},)"
        R"({"uid":"p2","accountId":"ACC-PAPER-1","symbol":"AVERYLONGSYMBOLNAME","quantity":-3.5}])";
    paper.orders_json =
        R"([{"orderId":11,"orderChainId":11,"type":"LIMIT","status":"WORKING","quantity":10,"instruments":{"MSFT":{}},)"
        R"("legs":[{"instrument":"MSFT","quantity":10,"price":410.5}]}])";
    // Kept apart from the working order above, so the probe test can tell the one order of the
    // handshake from the two that answer its POST.
    paper.history_json =
        R"([{"orderId":21,"orderChainId":21,"type":"MARKET","status":"COMPLETED","legs":[{"instrument":"AAPL","quantity":5}]},)"
        R"({"orderId":22,"orderChainId":22,"type":"LIMIT","status":"CANCELED","legs":[{"instrument":"MSFT","quantity":-2,"price":400}]}])";
    WebAccount live;
    live.id = "ACC-LIVE-2";
    live.account_code = "LIVE2";
    // Selecting this account without allow_live is what sets off the live account guard in the
    // refusal test.
    live.paper_money = false;
    s.accounts = {paper, live};
    s.current_account = "ACC-PAPER-1";
    return s;
}

// Each test starts with a good login in the keyring, then calls serve() before its first CLI run.
// The CLI finds the server through the base_url that config() writes.
class CliAgainstDxTradeKeyring : public ::testing::Test {
protected:
    void SetUp() override { store_login("demo-user", "demo-pass"); }

    void serve(WebScenario scenario) {
        terminal_ = std::make_unique<WebTerminal>(std::move(scenario));
        terminal_->attach(server_);
    }

    // Each call rewrites the same file, so a path returned earlier then names the new contents.
    // The extra text lands right after base_url: without a table header of its own it would belong
    // to [broker]. The temporary stream closes at the end of its statement, so the file is
    // complete before the CLI opens it.
    std::string config(const std::string& extra = "") {
        const std::string path = dir_ + "/config.toml";
        std::ofstream(path) << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << server_.base_url() << "\"\n"
                            << extra;
        return path;
    }

    // Must stay ahead of dir_, whose initializer reads its path; members are initialized in
    // declaration order.
    test_support::TempDir temp_{"quillon-cli-dx"};
    std::string dir_ = temp_.path().string();
    // Declared before the server so it goes after it: the server's threads run the terminal's
    // handlers until the server has stopped.
    std::unique_ptr<WebTerminal> terminal_;
    PushServer server_;
};

TEST_F(CliAgainstDxTradeKeyring, Reports) {
    serve(demo_scenario());
    const auto path = config();

    auto accounts = run_cli({"-c", path, "accounts"});
    EXPECT_EQ(accounts.status, 0) << accounts.err;
    // rfind with position 0 can match only at the start, which makes this a prefix check. The
    // progress line goes to stderr, leaving stdout to the report.
    EXPECT_EQ(accounts.err.rfind("Connecting to " + server_.base_url() + "...\n", 0), 0u) << accounts.err;
    // The star marks the current account; the live line keeps a trailing space in its place.
    EXPECT_EQ(accounts.out, "=== Accounts ===\n  ACC-PAPER-1 (DEMO1) - Paper  *\n  ACC-LIVE-2 (LIVE2) - Live \n");

    auto status = run_cli({"-c", path, "status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out,
              "=== Account Status ===\n"
              "Account:  ACC-PAPER-1 (DEMO1)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n--- Metrics ---\n"
              "Equity:              25000.50\n"
              "Available Funds:     20000.00\n"
              "Open P&L:              -12.35\n"
              "\nPositions: 2\nOrders:    1\n");

    auto positions = run_cli({"-c", path, "positions"});
    EXPECT_EQ(positions.status, 0) << positions.err;
    // The symbol column is as wide as the longest symbol.
    EXPECT_EQ(positions.out,
              "Symbol                   Qty         Cost   Cost Basis\n"
              "-------------------------------------------------------\n"
              "AAPL-POS               100.0     15025.00       150.25\n"
              "AVERYLONGSYMBOLNAME     -3.5         0.00         0.00\n");

    auto orders = run_cli({"-c", path, "orders"});
    EXPECT_EQ(orders.status, 0) << orders.err;
    // The scenario's order has no side field; its quantity of 10 is expected to read as BUY. The
    // price 410.50 comes from the order's leg.
    EXPECT_EQ(orders.out,
              "Id Symbol       Side     Type      Qty      Price     Status\n"
              "-------------------------------------------------------------\n"
              "11 MSFT          BUY    LIMIT     10.0     410.50    WORKING\n");
}

TEST_F(CliAgainstDxTradeKeyring, ProbeDumpsTheHistoryPushedAfterThePost) {
    serve(demo_scenario());
    auto run = run_cli({"-c", config(), "probe-history"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Orders from WS handshake: 1\n  [handshake] MSFT WORKING chain=11\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("POST sent, listening for WS response...\n"), std::string::npos) << run.err;
    EXPECT_EQ(
        run.out.rfind("=== ORDERS event: account=ACC-PAPER-1 count=2 ===\n{\n  \"account\": \"ACC-PAPER-1\",\n", 0), 0u)
        << run.out;
    // The scenario gives the id as a number, while the dump is expected to print it as a quoted
    // string.
    EXPECT_NE(run.out.find("\"orderId\": \"22\""), std::string::npos) << run.out;
    // The closing line is 25 characters with its newline, so this compares the very end of the
    // output.
    EXPECT_EQ(run.out.substr(run.out.size() - 25), "Total orders received: 2\n") << run.out;
    ASSERT_EQ(terminal_->requests_to("/api/orders/historyToOrders").size(), 1u);
}

// Both refusals must leave stdout empty and give the reason on stderr. The newline that opens each
// expected text requires the message to begin on a line of its own.
TEST_F(CliAgainstDxTradeKeyring, RefusalsExitWithStatusOne) {
    serve(demo_scenario());
    const auto path = config();

    store_login("demo-user", "wrong");
    auto login = run_cli({"-c", path, "status"});
    EXPECT_EQ(login.status, 1);
    EXPECT_EQ(login.out, "");
    EXPECT_NE(login.err.find("\nConnection failed: login failed: "), std::string::npos) << login.err;

    // Restores the good password, since a refused login would end the run before the account guard
    // is reached.
    store_login("demo-user", "demo-pass");
    auto live = run_cli({"-c", config("[account]\nid = \"ACC-LIVE-2\"\n"), "accounts"});
    EXPECT_EQ(live.status, 1);
    EXPECT_EQ(live.out, "");
    EXPECT_NE(live.err.find("\nConnection failed: live account guard: account ACC-LIVE-2 is not a paper account "
                            "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.\n"
                            "Paper accounts of this login: ACC-PAPER-1. Choose one with [account] id in the "
                            "configuration file.\n"),
              std::string::npos)
        << live.err;
}

TEST_F(CliAgainstDxTradeKeyring, CredentialsInTheFileMoveToTheKeyringOnFirstRun) {
    serve(demo_scenario());
    // Replaces the login from SetUp. Otherwise the keyring would already hold demo-pass, and the
    // last check would pass even if nothing had been moved.
    store_login("stale", "stale");
    const std::string path = dir_ + "/config.toml";
    std::ofstream(path) << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << server_.base_url()
                        << "\"\nusername = \"demo-user\"\npassword = \"demo-pass\"\n";
    auto run = run_cli({"-c", path, "accounts"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("password"), std::string::npos) << text;
    EXPECT_EQ(system_credential_store()->get_secret("password").value(), "demo-pass");
}

}  // namespace
}  // namespace quillon
