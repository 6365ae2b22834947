// The DXtrade session against quillon-sim started as a process, over time: a push channel that goes
// half-open is declared dead within its bound, a proxy's idle deadline is kept off by pings, an
// expired session is logged in again for reads but never for an order, and fills come from the
// trade log at connect and while streaming.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/support/sim_process.h"
#include "config.h"
#include "credential_store.h"
#include "dxtrade/dxtrade.h"
#include "dxtrade/handle.h"
#include "dxtrade/streamer.h"
#include "dxtrade/support/push_fixtures.h"
#include "dxtrade/trade_log.h"
#include "support/matchers.h"
#include "support/order_requests.h"
#include "support/temp_files.h"

#ifdef QUILLON_SIM_PATH

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::StartsWith;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One paper account with a quote to trade at and a commission on every fill; its trade log holds one
// execution of today and one of yesterday. `extra` goes into the [dxtrade] table.
std::string scenario_text(const std::string& extra) {
    const std::int64_t now = now_ms();
    return fmt::format(R"(
[dxtrade]
username = "demo-user"
password = "demo-pass"
current_account = "ACC-1"
quote_interval_ms = 0
{}

[[dxtrade.accounts]]
id = "ACC-1"
account_code = "A1"
paper_money = true
commission = 1.25
commission_currency = "USD"
trades = [
  {{ tradeId = "X-today", orderId = 7, instrument = "MSFT", side = "SELL", quantity = -3, filledQuantity = -3, averagePrice = 410.5, commission = 0.75, commissionCurrency = "USD", time = {} }},
  {{ tradeId = "X-yesterday", orderId = 6, instrument = "MSFT", side = "BUY", quantity = 3, filledQuantity = 3, averagePrice = 400.0, time = {} }},
]

[[dxtrade.quotes]]
symbol = "AAPL"
bid = 189.95
ask = 190.05
tick = 0.01
)",
                       extra, now - 1000, utc_day_start(now) - 3600 * 1000);
}

class PushHealthAgainstSimE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_THAT(login_->set_secret("username", "demo-user"), IsOk());
        ASSERT_THAT(login_->set_secret("password", "demo-pass"), IsOk());
    }

    void start(const std::string& extra, std::vector<std::string> faults = {}) {
        const std::string run = dir_.file("run-" + std::to_string(++runs_));
        std::filesystem::create_directory(run);
        const std::string scenario = run + "/scenario.toml";
        std::ofstream(scenario) << scenario_text(extra);
        log_ = run + "/requests.jsonl";
        std::vector<std::string> args{"--scenario", scenario, "--log", log_};
        args.insert(args.end(), faults.begin(), faults.end());
        sim_ = std::make_unique<quillon::testing::SimProcess>(run, args);
        ASSERT_TRUE(sim_->wait_ready()) << sim_->err();
    }

    // Short waits; the push channel watched with the given ping interval and silence limit.
    ConnectSettings settings(std::chrono::milliseconds ping, std::chrono::milliseconds silence) const {
        ConnectSettings s;
        s.switch_wait = 20ms;
        s.push = testing::fast_settings();
        s.push.ping_interval = ping;
        s.push.silence_limit = silence;
        s.credentials = login_;
        s.environment = [](const std::string&) { return std::optional<std::string>(); };
        return s;
    }

    Result<BrokerSession> connect_sim(const ConnectSettings& s) const {
        Config c;
        c.broker.base_url = sim_->value("dxtrade_url");
        c.account.id = "ACC-1";
        return connect(c, s);
    }

    // The HTTP requests the simulator logged to `path` so far.
    std::size_t logged(const std::string& path) const {
        std::size_t count = 0;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            const std::string target = j.value("target", "");
            if (j.value("kind", "") == "http" && target.substr(0, target.find('?')) == path) ++count;
        }
        return count;
    }

    test_support::TempDir dir_{"quillon-dx-health"};
    int runs_ = 0;
    std::string log_;
    std::unique_ptr<quillon::testing::SimProcess> sim_;
    std::shared_ptr<MemoryCredentialStore> login_ = std::make_shared<MemoryCredentialStore>();
};

// The first event other than a Tick, quotes and pictures within the limit; none when the channel
// ended or the limit passed first.
std::optional<BrokerEvent> next_of_interest(EventReceiver& events, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto got = events.recv_until(deadline);
        if (!got.item) return std::nullopt;
        if (got.item->is<BrokerEvent::Connection>() || got.item->is<BrokerEvent::Fills>()) return std::move(got.item);
    }
}

// Whether the channel ends (the stream thread gone) within the limit, Ticks and the rest skipped.
bool ends_within(EventReceiver& events, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto got = events.recv_until(deadline);
        if (got.disconnected) return true;
        if (!got.item && Clock::now() >= deadline) return false;
    }
}

// A terminal that stops sending and answering pings, its socket open, shows old figures as live
// for ever unless the silence is noticed: it is, within the bound, and the stream ends.
TEST_F(PushHealthAgainstSimE2e, AHalfOpenPushChannelIsDeclaredDeadWithinTheBound) {
    start("", {"--fault", "frozen-push=300"});
    auto session = connect_sim(settings(200ms, 1500ms));
    ASSERT_THAT(session, IsOk());
    auto started = std::move(*session->streamer).start();
    ASSERT_THAT(started, IsOk());
    const auto began = Clock::now();
    auto notice = next_of_interest(started->events, 6s);
    ASSERT_TRUE(notice && notice->is<BrokerEvent::Connection>());
    EXPECT_EQ(notice->as<BrokerEvent::Connection>().notice,
              (ConnectionNotice{ConnectionState::Lost, std::nullopt,
                                "the web terminal's push channel went silent: nothing for 1.5 s"}));
    // Frozen 300 ms after the snapshot, declared dead 1.5 s after the last thing heard.
    EXPECT_LT(Clock::now() - began, 4s);
    EXPECT_TRUE(ends_within(started->events, 5s));
    started->worker.join();
}

// A proxy cuts a WebSocket its client kept quiet; pings (at the configured interval, or at the
// heartbeat interval the handshake announced) keep it open, and without them the cut is reported.
TEST_F(PushHealthAgainstSimE2e, PingsKeepAProxysIdleDeadlineOff) {
    struct Case {
        const char* name;
        std::string extra;
        std::chrono::milliseconds ping;
        bool survives;
    };
    const Case cases[] = {
        {"pings at the configured interval", "push_idle_close_ms = 1500", 250ms, true},
        {"pings at the announced heartbeat", "push_idle_close_ms = 2500\npush_heartbeat_s = 1", 10s, true},
        {"no ping in time", "push_idle_close_ms = 1500", 10s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.extra);
        auto session = connect_sim(settings(c.ping, 20s));
        ASSERT_THAT(session, IsOk());
        auto started = std::move(*session->streamer).start();
        ASSERT_THAT(started, IsOk());
        // Longer than either idle deadline.
        auto notice = next_of_interest(started->events, 4s);
        if (c.survives) {
            EXPECT_FALSE(notice) << notice->as<BrokerEvent::Connection>().notice.text;
        } else {
            ASSERT_TRUE(notice && notice->is<BrokerEvent::Connection>());
            EXPECT_EQ(notice->as<BrokerEvent::Connection>().notice.state, ConnectionState::Lost);
            EXPECT_THAT(notice->as<BrokerEvent::Connection>().notice.text,
                        StartsWith("the web terminal's push channel broke: "));
        }
        { EventReceiver gone = std::move(started->events); }
        started->worker.join();
    }
}

// The session expires after three REST calls of each login (connect makes two: the login and the
// trade log). A read is logged in again for and answered; an order is never sent into the expired
// session, nor sent again by itself, and its error says so; the push channel's close says why.
TEST_F(PushHealthAgainstSimE2e, AnExpiredSessionIsLoggedInAgainForReadsAndReportedForAnOrder) {
    start("", {"--fault", "expire-session=3"});
    auto session = connect_sim(settings(5s, 20s));
    ASSERT_THAT(session, IsOk());
    auto started = std::move(*session->streamer).start();
    ASSERT_THAT(started, IsOk());
    BrokerHandle& handle = *session->handle;

    EXPECT_THAT(handle.search_symbol("AAPL"), IsOk());  // the third call
    // The fourth is sent to the login page: logged in again (login, switch back), then answered.
    auto hits = handle.search_symbol("AAPL");
    ASSERT_THAT(hits, IsOk());
    EXPECT_EQ(hits->size(), 1u);
    auto notice = next_of_interest(started->events, 5s);
    ASSERT_TRUE(notice && notice->is<BrokerEvent::Connection>());
    EXPECT_EQ(notice->as<BrokerEvent::Connection>().notice,
              (ConnectionNotice{ConnectionState::Lost, 1008,
                                "the web terminal closed the push channel (code 1008): session expired"}));

    // The new session's third call expires it again: the order's pre-check.
    EXPECT_THAT(handle.place_order(order_request("AAPL", "BUY", 1, "MARKET")),
                HasError(Error::Kind::Login, StartsWith("the web terminal's session expired; the order was not sent "
                                                        "(logged in again: it may be sent anew): ")));
    EXPECT_THAT(handle.search_symbol("AAPL"), IsOk());
    EXPECT_EQ(sim_->stop(), 0) << sim_->err();
    EXPECT_EQ(logged("/api/orders/single"), 0u);
    EXPECT_EQ(logged("/api/auth/login"), 3u);
    started->worker.join();
}

// Today's executions come with the snapshot, yesterday's do not; an order that fills while streaming
// brings its fill (and only it) with the commission the terminal charged, and the next connect lists both.
TEST_F(PushHealthAgainstSimE2e, FillsOfTodayAtConnectAndNewOnesWhileStreaming) {
    start("");
    auto session = connect_sim(settings(5s, 20s));
    ASSERT_THAT(session, IsOk());
    ASSERT_EQ(session->state.fills.size(), 1u);
    Fill today{"X-today", "7", "ACC-1", "MSFT", "SELL", 3.0, 410.5, 0.75, "USD", std::nullopt};
    today.time = session->state.fills[0].time;
    EXPECT_EQ(session->state.fills[0], today);
    ASSERT_TRUE(today.time);
    EXPECT_GE(*today.time, utc_day_start(now_ms()));

    auto started = std::move(*session->streamer).start();
    ASSERT_THAT(started, IsOk());
    auto placed = session->handle->place_order(order_request("AAPL", "BUY", 2, "MARKET"));
    ASSERT_THAT(placed, IsOk());
    ASSERT_TRUE(placed->order_id);
    auto fills = next_of_interest(started->events, 5s);
    ASSERT_TRUE(fills && fills->is<BrokerEvent::Fills>());
    const auto& added = fills->as<BrokerEvent::Fills>();
    EXPECT_EQ(added.account_id, "ACC-1");
    // Only what is new: today's earlier execution was in the snapshot already.
    ASSERT_EQ(added.fills.size(), 1u);
    const Fill* bought = &added.fills[0];
    EXPECT_EQ(bought->order_id, placed->order_id);
    EXPECT_EQ(bought->execution_id, "T" + *placed->order_id);
    EXPECT_EQ(bought->side, "BUY");
    EXPECT_EQ(bought->quantity, 2.0);
    EXPECT_EQ(bought->price, 190.05);
    EXPECT_EQ(bought->commission, 1.25);
    EXPECT_EQ(bought->commission_currency, "USD");
    { EventReceiver gone = std::move(started->events); }
    started->worker.join();

    auto again = connect_sim(settings(5s, 20s));
    ASSERT_THAT(again, IsOk());
    ASSERT_EQ(again->state.fills.size(), 2u);
    EXPECT_EQ(again->state.fills[1].execution_id, "T" + *placed->order_id);
}

}  // namespace
}  // namespace quillon::dxtrade

#endif  // QUILLON_SIM_PATH
