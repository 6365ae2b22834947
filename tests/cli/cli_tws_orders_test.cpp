// quillon-cli's order commands against quillon-sim started as a process, serving a TWS as real TWS
// behaves (examples/tws-instruments.toml): options, a future and a euro stock held; an ambiguous
// symbol; a notice before the working status; orders of other API clients and of another account;
// cancels left pending. Each case checks the exact text, the exit status and what reached the
// simulator (its request log).
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/request_log.h"
#include "support/run_cli.h"
#include "support/sim_process.h"
#include "support/temp_files.h"

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

using nlohmann::json;
using testing::CliRun;
using testing::log_lines_with;
using testing::requests_with;
using testing::run_cli;
using testing::SimProcess;
using testing::slurp;

const std::string kScenario = std::string(QUILLON_SOURCE_DIR) + "/examples/tws-instruments.toml";
// The request log's lines of placeOrder and cancelOrder.
constexpr const char* kPlaceOrder = R"("message_id":3,)";
constexpr const char* kCancelOrder = R"("message_id":4,)";

class TwsSim {
public:
    explicit TwsSim(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--scenario", kScenario, "--log", log};
        args.insert(args.end(), extra.begin(), extra.end());
        sim.emplace(dir, args);
        ready = sim->wait_ready();
        std::ofstream(config) << "[broker]\nbroker_type = \"ibkr\"\ngateway_address = \"127.0.0.1:" << sim->value("tws")
                              << "\"\n";
    }
    CliRun run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"-c", config});
        return run_cli(args);
    }
    // The fields of the n-th placeOrder the simulator received, by name (read once the simulator
    // stopped: it writes its log as it goes, not line by line).
    json placed(std::size_t n) const {
        const auto lines = log_lines_with(log, kPlaceOrder);
        if (n >= lines.size()) return nullptr;
        return json::parse(lines[n], nullptr, false).value("order", json());
    }

    test_support::TempDir temp{"quillon-cli-tws-orders"};
    std::string dir = temp.path().string();
    std::string log = dir + "/requests.jsonl";
    std::string config = dir + "/tws.toml";
    std::optional<SimProcess> sim;
    bool ready = false;
};

// The last line of a run's standard error: the outcome, after the connection lines.
std::string last_err_line(const CliRun& run) {
    std::string err = run.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return err.substr(err.rfind('\n') + 1);
}

TEST(CliTwsOrders, ClosesTradeThePositionsOwnContract) {
    TwsSim f;
    ASSERT_TRUE(f.ready) << f.sim->err();
    const struct {
        const char* symbol;
        const char* out;
        const char* con_id;
        const char* sec_type;
        const char* exchange;
        const char* currency;
        const char* action;
        const char* quantity;
    } cases[] = {
        // 2 AAPL calls are sold, not 2 AAPL shares (the scenario's AAPL notice comes with it).
        {"AAPL 270115C00200000", "Order 2001 placed: PreSubmitted\n", "712565973", "OPT", "SMART", "USD", "SELL", "2"},
        {"ESH7", "Order 2002 placed: Submitted\n", "495512563", "FUT", "CME", "USD", "BUY", "1"},  // short future
        {"SAP", "Order 2003 placed: Submitted\n", "14204", "STK", "IBIS", "EUR", "SELL", "30"},    // in Frankfurt
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const CliRun closed = f.run({"close", c.symbol, "--yes"});
        EXPECT_EQ(closed.status, 0) << closed.err;
        EXPECT_EQ(closed.out, c.out);
    }
    // The bare underlying is no position: nothing is sent for it.
    const CliRun bare = f.run({"close", "AAPL", "--yes"});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(last_err_line(bare),
              "no open position in AAPL on DU1234567 (see `quillon-cli positions`); nothing was sent");

    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    EXPECT_EQ(requests_with(f.log, kPlaceOrder), 3u);
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const json order = f.placed(n++);
        ASSERT_TRUE(order.is_object()) << slurp(f.log);
        EXPECT_EQ(order.value("conId", ""), c.con_id) << order;
        EXPECT_EQ(order.value("secType", ""), c.sec_type) << order;
        EXPECT_EQ(order.value("exchange", ""), c.exchange) << order;
        EXPECT_EQ(order.value("currency", ""), c.currency) << order;
        EXPECT_EQ(order.value("action", ""), c.action) << order;
        EXPECT_EQ(order.value("totalQuantity", ""), c.quantity) << order;
        EXPECT_EQ(order.value("account", ""), "DU1234567") << order;
    }
}

TEST(CliTwsOrders, ANoticeBeforeTheWorkingStatusIsAWarningOfAPlacedOrder) {
    TwsSim f;
    ASSERT_TRUE(f.ready) << f.sim->err();
    const CliRun bought = f.run({"buy", "AAPL", "10", "--limit", "185.5", "--yes"});
    EXPECT_EQ(bought.status, 0) << bought.err;
    EXPECT_EQ(bought.out, "Order 2001 placed: PreSubmitted\n");
    EXPECT_NE(bought.err.find("Warning: TWS notice 10349: Order TIF was set to DAY based on order preset.\n"),
              std::string::npos)
        << bought.err;

    const CliRun doc = f.run({"--json", "buy", "AAPL", "1", "--yes"});
    EXPECT_EQ(doc.status, 0) << doc.err;
    const json answer = json::parse(doc.out, nullptr, false);
    EXPECT_EQ(answer.value("outcome", ""), "placed") << doc.out;
    EXPECT_EQ(answer.value("order_id", ""), "2002") << doc.out;
    EXPECT_EQ(answer.value("warnings", json()),
              json::array({"TWS notice 10349: Order TIF was set to DAY based on order preset."}));

    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    EXPECT_EQ(f.placed(0).value("conId", ""), "265598");
    EXPECT_EQ(f.placed(0).value("lmtPrice", ""), "185.5");
}

TEST(CliTwsOrders, WhatTheInstrumentCannotTakeIsRefusedBeforeSending) {
    TwsSim f;
    ASSERT_TRUE(f.ready) << f.sim->err();
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"buy", "SAP", "1", "--yes"},
         "Order not sent: SAP matches several contracts: conId 14204 SMART EUR (primary IBIS), conId 19859 SMART USD "
         "(primary NYSE); add --exchange or --currency to pick one; nothing was sent"},
        {{"buy", "AAPL", "1", "--limit", "185.505", "--yes"},
         "Order not sent: price 185.505 is not on the price grid of AAPL (tick 0.01); nothing was sent"},
        {{"cancel", "1003", "--yes"},
         "Cancel not sent: order 1003 belongs to API client 7: TWS lets only that client cancel it; nothing was "
         "sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CliRun run = f.run(c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(last_err_line(run), c.line) << run.err;
    }

    // The currency picks one listing; the order carries its contract id.
    const CliRun euro = f.run({"buy", "SAP", "1", "--currency", "EUR", "--limit", "180.25", "--yes"});
    EXPECT_EQ(euro.status, 0) << euro.err;
    EXPECT_EQ(euro.out, "Order 2001 placed: Submitted\n");
    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    EXPECT_EQ(requests_with(f.log, kPlaceOrder), 1u) << "only the last order went out";
    EXPECT_EQ(requests_with(f.log, kCancelOrder), 0u);
    EXPECT_EQ(f.placed(0).value("conId", ""), "14204");
    EXPECT_EQ(f.placed(0).value("lmtPrice", ""), "180.25");
}

TEST(CliTwsOrders, TheSelectedAccountsOrdersOnly) {
    TwsSim f;
    ASSERT_TRUE(f.ready) << f.sim->err();
    const CliRun other = f.run({"--account", "DU7654321", "orders"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.out,
              "Id   Symbol       Side     Type      Qty      Price     Status\n"
              "---------------------------------------------------------------\n"
              "1002 MSFT          BUY    LIMIT      5.0     400.00    WORKING\n");
    // DU1234567's order is not DU7654321's to cancel.
    const CliRun cancel = f.run({"--account", "DU7654321", "cancel", "1001", "--yes"});
    EXPECT_EQ(cancel.status, 1);
    EXPECT_EQ(last_err_line(cancel), "no pending order 1001 on DU7654321 (see `quillon-cli orders`); nothing was sent");
    // The default account's list marks the orders this client cannot cancel.
    const CliRun own = f.run({"orders"});
    EXPECT_NE(own.out.find("1003 "), std::string::npos) << own.out;
    EXPECT_NE(own.out.find("(API client 7: not cancellable here)\n"), std::string::npos) << own.out;
    EXPECT_EQ(own.out.find("1002 "), std::string::npos) << own.out;
    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    EXPECT_EQ(requests_with(f.log, kCancelOrder), 0u);
}

TEST(CliTwsOrders, ACancelOnlyPendingIsNotConfirmed) {
    TwsSim f({"--fault", "cancel=pending_cancel"});
    ASSERT_TRUE(f.ready) << f.sim->err();
    const CliRun cancel = f.run({"cancel", "1001", "--yes"});
    EXPECT_EQ(cancel.status, 4) << cancel.err;
    EXPECT_EQ(cancel.out, "");
    EXPECT_EQ(last_err_line(cancel),
              "Not confirmed: sent cancelOrder 1001; the broker's last word: TWS reported the order as PendingCancel; "
              "check `quillon-cli orders` before sending again");
    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    EXPECT_EQ(requests_with(f.log, kCancelOrder), 1u) << "sent once, never again";
}

}  // namespace
}  // namespace quillon

#endif  // QUILLON_SIM_PATH
