// Orders that fill in parts and the executions TWS reports, against quillon-sim started as a process
// (tests/cli/fixtures/tws_fills.toml): a partly filled order's figures in `orders --json`, the day's
// executions in the connect snapshot, an order entered in TWS followed to FILLED by a watch, and a
// position moved by another client's order shown before the next poll.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config.h"
#include "ibkr/ibkr.h"
#include "support/run_cli.h"
#include "support/sim_process.h"
#include "support/temp_files.h"

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

using nlohmann::json;
using testing::BackgroundCli;
using testing::run_cli;
using testing::SimProcess;

const std::string kFillsScenario = std::string(QUILLON_SOURCE_DIR) + "/tests/cli/fixtures/tws_fills.toml";

struct FillsSim {
    FillsSim() {
        sim.emplace(dir, std::vector<std::string>{"--scenario", kFillsScenario});
        ready = sim->wait_ready();
        address = "127.0.0.1:" + sim->value("tws");
        // The scenario makes quillon-cli's client id TWS's master client; the config says so too.
        std::ofstream(config) << "[broker]\nbroker_type = \"ibkr\"\ngateway_address = \"" << address
                              << "\"\nmaster_client_id = 2001\n";
    }

    test_support::TempDir temp{"quillon-cli-tws-fills"};
    std::string dir = temp.path().string();
    std::string config = dir + "/tws.toml";
    std::string address;
    std::optional<SimProcess> sim;
    bool ready = false;
};

std::vector<json> json_lines_of(const std::string& out) {
    std::vector<json> docs;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) docs.push_back(json::parse(line, nullptr, false));
    return docs;
}

json listed_order(const json& list, const std::string& id) {
    for (const json& o : list)
        if (o.value("order_id", "") == id) return o;
    return nullptr;
}

TEST(CliTwsFills, APartlyFilledOrderShowsItsFiguresAndStillWorks) {
    FillsSim f;
    ASSERT_TRUE(f.ready) << f.sim->err();
    // TWS sends each openOrder before its orderStatus: the figures come from the status after it.
    auto run = run_cli({"-c", f.config, "--json", "orders"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out, nullptr, false);
    const json order = listed_order(doc.value("orders", json::array()), "42");
    ASSERT_TRUE(order.is_object()) << run.out;
    EXPECT_EQ(order["quantity"], 100.0);
    EXPECT_EQ(order["filled_quantity"], 40.0);
    EXPECT_EQ(order["remaining_quantity"], 60.0);
    EXPECT_EQ(order["average_price"], 185.4);
    EXPECT_EQ(order["status"], "WORKING");
    EXPECT_EQ(order["final"], false);
}

TEST(CliTwsFills, TheDaysExecutionsReachTheSnapshotOnceEachWithTheirCommissions) {
    FillsSim f;
    ASSERT_TRUE(f.ready) << f.sim->err();
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = f.address;
    auto session = ibkr::connect(config);
    ASSERT_TRUE(session) << session.error().to_string();
    // reqExecutions answers each execution with its commission report: one record per execution.
    const std::vector<Fill>& fills = session->state.fills;
    ASSERT_EQ(fills.size(), 2u);
    const struct {
        const char* order_id;
        const char* side;
        double quantity;
        double price;
    } kExpected[] = {{"42", "BUY", 40, 185.4}, {"43", "SELL", 10, 190}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(kExpected[i].order_id);
        EXPECT_FALSE(fills[i].execution_id.empty());
        EXPECT_EQ(fills[i].order_id, kExpected[i].order_id);
        EXPECT_EQ(fills[i].account, "DU1234567");
        EXPECT_EQ(fills[i].symbol, "AAPL");
        EXPECT_EQ(fills[i].side, kExpected[i].side);
        EXPECT_EQ(fills[i].quantity, kExpected[i].quantity);
        EXPECT_EQ(fills[i].price, kExpected[i].price);
        EXPECT_EQ(fills[i].commission, 1.0);
        EXPECT_EQ(fills[i].commission_currency, "USD");
        // Made when the simulator started, a moment ago.
        ASSERT_TRUE(fills[i].time);
        const auto now_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        EXPECT_LT(now_ms - *fills[i].time, 60000);
        EXPECT_GE(now_ms - *fills[i].time, -1000);
    }
    EXPECT_NE(fills[0].execution_id, fills[1].execution_id);
    session->handle->disconnect();
}

TEST(CliTwsFills, AWatchFollowsAnOrderEnteredInTwsToFilledWithItsFillAndPosition) {
    FillsSim f;
    ASSERT_TRUE(f.ready) << f.sim->err();
    // The order entered in TWS fills by itself 4 s after the simulator started.
    BackgroundCli watch(f.dir, {"-c", f.config, "--json", "watch", "--for", "10"});
    ASSERT_TRUE(watch.wait_for_output(R"("status":"FILLED")", std::chrono::seconds(15))) << watch.err();
    ASSERT_TRUE(watch.wait_for_output(R"("event":"positions")", std::chrono::seconds(3))) << watch.out();
    EXPECT_EQ(watch.wait(std::chrono::seconds(15)), 0) << watch.err();

    std::optional<json> filled;
    std::optional<json> fill;
    bool position = false;
    for (const json& doc : json_lines_of(watch.out())) {
        const std::string event = doc.value("event", "");
        if (event == "order_updates") {
            const json o = listed_order(doc["orders"], "1880001234");
            if (o.is_object() && o["status"] == "FILLED") filled = o;
        } else if (event == "fill") {
            if (doc["fill"].value("order_id", "") == "1880001234") fill = doc["fill"];
        } else if (event == "positions" && filled) {
            for (const json& p : doc["positions"]) position |= p.value("symbol", "") == "TSLA" && p["quantity"] == 5.0;
        }
    }
    ASSERT_TRUE(filled) << watch.out();
    EXPECT_EQ((*filled)["final"], true);
    EXPECT_EQ((*filled)["filled_quantity"], 5.0);
    EXPECT_EQ((*filled)["remaining_quantity"], 0.0);
    EXPECT_EQ((*filled)["average_price"], 239.95);
    ASSERT_TRUE(fill) << watch.out();
    EXPECT_EQ((*fill)["price"], 239.95);
    EXPECT_EQ((*fill)["commission"], 1.0) << "the last record of the fill carries its commission";
    EXPECT_TRUE(position) << "the positions came at once after the fill, not at the next poll";
}

// TWS tells the watch nothing of another client's order, but its account updates give the
// position's new size: the watch asks for the positions then, not at its next poll (10 s).
TEST(CliTwsFills, APositionAnotherClientMovedShowsBeforeTheNextPoll) {
    test_support::TempDir temp{"quillon-cli-tws-other-fill"};
    const std::string dir = temp.path().string();
    SimProcess sim(dir, {"--scenario", std::string(QUILLON_SOURCE_DIR) + "/examples/tws.toml"});
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    const std::string broker =
        "[broker]\nbroker_type = \"ibkr\"\ngateway_address = \"127.0.0.1:" + sim.value("tws") + "\"\n";
    std::ofstream(dir + "/watch.toml") << broker;
    std::ofstream(dir + "/other.toml") << broker << "client_id = 3001\n";
    BackgroundCli watch(dir, {"-c", dir + "/watch.toml", "watch", "--for", "20"});
    ASSERT_TRUE(watch.wait_for_output("METRICS", std::chrono::seconds(10))) << watch.err();
    const auto bought = run_cli({"-c", dir + "/other.toml", "buy", "AAPL", "3", "--yes"});
    ASSERT_EQ(bought.status, 0) << bought.err;
    EXPECT_TRUE(watch.wait_for_output("POSITION AAPL 103", std::chrono::seconds(4))) << watch.out();
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(std::chrono::seconds(10)), 0) << watch.err();
}

}  // namespace
}  // namespace quillon

#endif  // QUILLON_SIM_PATH
