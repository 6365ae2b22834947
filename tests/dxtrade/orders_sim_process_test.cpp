// The DXtrade adapter's orders and closes against quillon-sim started as a process, checked in what
// the simulator logged it received: what an order whose fate the terminal leaves open comes to, a
// half close on a hedging account, a hundred orders with a hundred request ids, limit prices off the
// grid that never leave, and the time in force each order type gets.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/support/sim_process.h"
#include "dxtrade/handle.h"
#include "support/matchers.h"
#include "support/order_requests.h"
#include "support/temp_files.h"

#ifdef QUILLON_SIM_PATH

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

using Kind = OrderOutcome::Kind;
using nlohmann::json;

const std::string kExamples = std::string(QUILLON_SOURCE_DIR) + "/examples/";

// A simulator serving one DXtrade scenario with a request log, and a handle logged in to it as
// connect leaves one (the scenario's default session cookie and CSRF token).
class OrdersAgainstSimE2e : public ::testing::Test {
protected:
    // Each start has a folder of its own for its port file, output and log.
    void start(const std::string& scenario, std::vector<std::string> faults = {}) {
        const std::string run = dir_.file("run-" + std::to_string(++runs_));
        std::filesystem::create_directory(run);
        log_ = run + "/requests.jsonl";
        std::vector<std::string> args{"--scenario", kExamples + scenario, "--log", log_};
        args.insert(args.end(), faults.begin(), faults.end());
        sim_ = std::make_unique<testing::SimProcess>(run, args);
        ASSERT_TRUE(sim_->wait_ready()) << sim_->err();
    }

    std::shared_ptr<DxTradeHandle> handle(const std::string& account, HttpClientOptions options = {}) const {
        CookieJar jar;
        EXPECT_TRUE(jar.merge_set_cookie("DXSESSION=sim-login-session"));
        return std::make_shared<DxTradeHandle>(
            sim_->value("dxtrade_url"), "sim-csrf-token", "0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5",
            std::make_shared<const HttpClient>(options), std::move(jar), account, false);
    }

    // Stops the simulator (its log is complete at exit) and gives the HTTP requests it logged to
    // `path`, in order.
    std::vector<json> logged(const std::string& path) {
        EXPECT_EQ(sim_->stop(), 0) << sim_->err();
        std::vector<json> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            json j = json::parse(line, nullptr, false);
            const std::string target = j.value("target", "");
            if (j.value("kind", "") == "http" && target.substr(0, target.find('?')) == path) out.push_back(j);
        }
        return out;
    }

    test_support::TempDir dir_{"quillon-dx-orders"};
    int runs_ = 0;
    std::string log_;
    std::unique_ptr<testing::SimProcess> sim_;
};

// Every way the terminal can answer an order other than taking it: only its own refusal is a
// refusal; whatever leaves open whether it took the order is not confirmed; and the order went out
// once each time.
TEST_F(OrdersAgainstSimE2e, AnOrderTheTerminalDidNotSimplyTake) {
    struct Case {
        std::vector<std::string> faults;
        Kind kind;
        std::string broker_text;  // "{url}" stands for the simulator's base URL
    };
    const Case cases[] = {
        // The session expires after the pre-check: the order itself is sent to the login page.
        {{"--fault", "expire-session=1"},
         Kind::NotConfirmed,
         "the terminal redirected POST /api/orders/single to /login: the session may have expired"},
        {{"--http-status", "/api/orders/single=422"},
         Kind::Refused,
         R"(HTTP 422: {"description":"status forced by quillon-sim"})"},
        {{"--http-status", "/api/orders/single=503"},
         Kind::NotConfirmed,
         R"(HTTP 503 from {url}/api/orders/single: {"description":"status forced by quillon-sim"})"},
        {{"--fault", "take-and-hang=/api/orders/single"},
         Kind::NotConfirmed,
         "no answer from {url}/api/orders/single within 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults.back());
        start("dxtrade.toml", c.faults);
        HttpClientOptions options;
        options.request_timeout = std::chrono::seconds(1);
        auto outcome = handle("ACC-PAPER-1", options)->place_order(order_request("AAPL", "BUY", 1, "MARKET"));
        ASSERT_THAT(outcome, IsOk());
        EXPECT_EQ(outcome->kind, c.kind);
        std::string expected = c.broker_text;
        if (auto at = expected.find("{url}"); at != std::string::npos)
            expected.replace(at, 5, sim_->value("dxtrade_url"));
        EXPECT_EQ(outcome->broker_text, expected);
        EXPECT_THAT(outcome->sent, ::testing::StartsWith("POST /api/orders/single: BUY 1 AAPL MARKET GTC (requestId "));
        EXPECT_EQ(logged("/api/orders/single").size(), 1u);
    }

    // Taken, then the connection closed unanswered: not confirmed either.
    start("dxtrade.toml", {"--fault", "take-and-drop=/api/orders/single"});
    auto dropped = handle("ACC-PAPER-1")->place_order(order_request("AAPL", "BUY", 1, "MARKET"));
    ASSERT_THAT(dropped, IsOk());
    EXPECT_EQ(dropped->kind, Kind::NotConfirmed);
    EXPECT_FALSE(dropped->broker_text.empty());
    EXPECT_TRUE(logged("/login").empty());  // a redirect is never followed
}

TEST_F(OrdersAgainstSimE2e, HalfClosesOnAHedgingAccountNameThePositionAndHalfItsSize) {
    start("dxtrade-hedging.toml");
    auto h = handle("ACC-HEDGE-1");
    auto long_half = h->close_position(position_close("30715623", "AAPL", 100, 50, "1234"));
    auto short_half = h->close_position(position_close("30715624", "AAPL", -40, 20, "1234"));
    for (const auto* outcome : {&long_half, &short_half}) {
        ASSERT_THAT(*outcome, IsOk());
        EXPECT_EQ((*outcome)->kind, Kind::Placed) << (*outcome)->broker_text;
        EXPECT_EQ((*outcome)->status, "CLOSING");
        EXPECT_TRUE((*outcome)->order_id);
    }
    EXPECT_THAT(h->close_position(position_close("30715624", "AAPL", -40, 41)),
                HasError(Error::Kind::Config, "Close quantity 41 is more than the 40 the position in AAPL holds"));

    const auto closes = logged("/api/positions/close");
    ASSERT_EQ(closes.size(), 2u);
    std::vector<std::pair<std::string, double>> sent;
    for (const auto& line : closes) {
        const json body = json::parse(line["body"].get<std::string>());
        EXPECT_EQ(body["legs"][0]["positionEffect"], "CLOSING");
        EXPECT_EQ(body["accountId"], "ACC-HEDGE-1");
        sent.emplace_back(body["legs"][0]["positionCode"], body["quantity"].get<double>());
    }
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, double>>{{"30715623", -50}, {"30715624", 20}}));
}

TEST_F(OrdersAgainstSimE2e, AHundredOrdersInOneSessionHaveAHundredRequestIds) {
    start("dxtrade.toml");
    auto h = handle("ACC-PAPER-1");
    for (int i = 0; i < 100; ++i) {
        auto outcome = h->place_order(order_request("AAPL", i % 2 ? "SELL" : "BUY", 1, "MARKET"));
        ASSERT_THAT(outcome, IsOk());
        ASSERT_EQ(outcome->kind, Kind::Placed) << i << ": " << outcome->broker_text;
    }
    std::set<std::string> ids;
    for (const auto& line : logged("/api/orders/single")) ids.insert(line.value("request_id", ""));
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_FALSE(ids.count(""));
}

TEST_F(OrdersAgainstSimE2e, OffGridLimitsNeverLeaveAndEachTypeHasItsTimeInForce) {
    start("dxtrade.toml");
    auto h = handle("ACC-PAPER-1");
    EXPECT_THAT(h->place_order(order_request("MSFT", "BUY", 1, "LIMIT", 410.02)),
                HasError(Error::Kind::Config, "price 410.02 is not on the price grid of MSFT (tick 0.05)"));
    ASSERT_THAT(h->place_order(order_request("MSFT", "BUY", 1, "LIMIT", 410.05)), IsOk());
    ASSERT_THAT(h->place_order(order_request("MSFT", "BUY", 1, "MARKET")), IsOk());

    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& line : logged("/api/orders/single")) {
        const json body = json::parse(line["body"].get<std::string>());
        sent.emplace_back(body["orderType"], body["timeInForce"]);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"LIMIT", "DAY"}, {"MARKET", "GTC"}}));
}

TEST_F(OrdersAgainstSimE2e, NoConnectionIsAnErrorNothingWasSent) {
    start("dxtrade.toml");
    auto h = handle("ACC-PAPER-1");
    ASSERT_EQ(sim_->stop(), 0);
    auto outcome = h->place_order(order_request("AAPL", "BUY", 1, "MARKET"));
    EXPECT_THAT(outcome, HasError(Error::Kind::Http, ::testing::HasSubstr("Couldn't connect to server")));
}

}  // namespace
}  // namespace quillon::dxtrade

#endif  // QUILLON_SIM_PATH
