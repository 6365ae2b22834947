// The adapter's account side and connection health against quillon-sim started as a process, as a
// real TWS behaves: one standing account summary for a whole stream, connectivity notices as
// Connection events, a TWS that stops answering with its socket open, the daily restart and the
// client id of the reconnect, a refused summary, and an account in euros with an option.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/support/sim_process.h"
#include "diag.h"
#include "ibkr/connection.h"
#include "ibkr/handle.h"
#include "ibkr/ibkr.h"
#include "ibkr/streamer.h"
#include "ibkr/tws/client.h"
#include "support/temp_files.h"

#ifdef QUILLON_SIM_PATH

namespace quillon::ibkr::account_process_test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

const std::string kExamples = std::string(QUILLON_SOURCE_DIR) + "/examples/";
constexpr int kReqAccountSummary = 62;
constexpr int kReqCurrentTime = 49;
constexpr int kStartApi = 71;

// Open file descriptors and threads of this process, to see that a stream left none behind.
std::pair<std::size_t, std::size_t> fds_and_threads() {
    std::size_t fds = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++fds;
    std::ifstream status("/proc/self/status");
    std::size_t threads = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) threads = std::stoul(line.substr(8));
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer starts a background thread of its own some time into the run: not ours.
    if (threads > 1) --threads;
#endif
    return {fds, threads};
}

// A simulator process with a request log, and streams of the adapter connected to it.
class AccountAgainstSimE2e : public ::testing::Test {
protected:
    void SetUp() override { detail::forget_client_ids(); }

    void start(const std::string& scenario, std::vector<std::string> faults = {}) {
        log_ = dir_.file("requests.jsonl");
        std::vector<std::string> args{"--scenario", kExamples + scenario, "--log", log_};
        args.insert(args.end(), faults.begin(), faults.end());
        sim_ = std::make_unique<testing::SimProcess>(dir_.path().string(), args);
        ASSERT_TRUE(sim_->wait_ready()) << sim_->err();
    }

    Config config() const {
        Config c;
        c.broker.broker_type = BrokerType::Ibkr;
        c.broker.gateway_address = "127.0.0.1:" + sim_->value("tws");
        return c;
    }

    // Connects and starts the stream; the handle and the events stay with the test.
    bool stream(const IbkrTimeouts& timeouts = kTimeouts) {
        auto session = connect(config(), timeouts);
        if (!session) {
            ADD_FAILURE() << session.error().to_string();
            return false;
        }
        state_ = std::move(session->state);
        handle_ = std::static_pointer_cast<IbkrHandle>(session->handle);
        auto* streamer = dynamic_cast<IbkrStreamer*>(session->streamer.get());
        auto started = std::move(*streamer).start(StreamSettings{2, 100ms, 20ms});
        events_.emplace(std::move(started->events));
        worker_ = std::move(started->worker);
        return true;
    }

    // The next event of type T within `timeout`, skipping the others; none also when the stream ended.
    template <class T>
    std::optional<T> next(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            auto got = events_->recv_until(deadline);
            if (!got.item) return std::nullopt;
            if (got.item->is<T>()) return got.item->as<T>();
        }
    }
    // Whether the stream ends (every sender gone) within `timeout`.
    bool ended(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            auto got = events_->recv_until(deadline);
            if (got.disconnected) return true;
            if (!got.item) return false;
        }
    }

    void stop_stream() {
        if (handle_) handle_->disconnect();
        if (worker_.joinable()) worker_.join();
        if (events_) ended(5s);
    }
    void TearDown() override { stop_stream(); }

    // Stops the simulator (its log is complete at exit) and gives the TWS messages of `message_id`.
    std::vector<nlohmann::json> logged(int message_id) {
        EXPECT_EQ(sim_->stop(), 0) << sim_->err();
        std::vector<nlohmann::json> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.value("broker", "") == "tws" && j.value("message_id", 0) == message_id) out.push_back(j);
        }
        return out;
    }

    static constexpr IbkrTimeouts kTimeouts{5000ms, 3000ms};
    test_support::TempDir dir_{"quillon-tws-account"};
    std::string log_;
    std::unique_ptr<testing::SimProcess> sim_;
    AppState state_;
    std::shared_ptr<IbkrHandle> handle_;
    std::optional<EventReceiver> events_;
    std::thread worker_;
};

// Real TWS keeps a summary subscription and sends its updates by itself; asking again for every
// P&L tick would run into its limit of summary requests. Ten seconds of P&L ticks each second.
TEST_F(AccountAgainstSimE2e, OneStandingSummaryServesATenSecondStream) {
    start("tws.toml");
    ASSERT_TRUE(stream());
    int metrics = 0;
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until)
        if (next<BrokerEvent::AccountMetrics>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())))
            ++metrics;
    EXPECT_GE(metrics, 5) << "the P&L ticks reach the metrics";
    stop_stream();
    EXPECT_LE(logged(kReqAccountSummary).size(), 2u);
}

TEST_F(AccountAgainstSimE2e, ConnectivityNoticesReachTheStreamInOrder) {
    start("tws.toml", {"--fault", "tws-notice=1100@300", "--fault", "tws-notice=1101@700", "--fault",
                       "tws-notice=2110@1100", "--fault", "tws-notice=1102@1500"});
    ASSERT_TRUE(stream());
    struct Expected {
        ConnectionState state;
        std::int64_t code;
        const char* text;
    };
    const Expected expected[] = {
        {ConnectionState::Lost, 1100, "Connectivity between IB and Trader Workstation has been lost."},
        {ConnectionState::RestoredDataLost, 1101, "has been restored - data lost."},
        {ConnectionState::Lost, 2110, "It will be restored automatically."},
        {ConnectionState::Restored, 1102, "has been restored - data maintained."},
    };
    for (const Expected& e : expected) {
        auto event = next<BrokerEvent::Connection>();
        ASSERT_TRUE(event) << "no notice " << e.code;
        EXPECT_EQ(event->notice.state, e.state) << e.code;
        EXPECT_EQ(event->notice.code, e.code);
        EXPECT_THAT(event->notice.text, HasSubstr(e.text));
    }
    EXPECT_FALSE(ended(300ms)) << "the API connection itself stays up";
}

// A TWS that hangs keeps its socket open: only the watchdog's unanswered reqCurrentTime shows it.
TEST_F(AccountAgainstSimE2e, FrozenTwsIsDeclaredDeadAndTheStreamEnds) {
    start("tws.toml", {"--fault", "tws-freeze-after=1500"});
    IbkrTimeouts timeouts = kTimeouts;
    timeouts.probe_interval = 500ms;
    timeouts.no_reply = 2000ms;
    diag::Capture lines;
    ASSERT_TRUE(stream(timeouts));
    const auto frozen = Clock::now() + 1500ms;
    auto lost = next<BrokerEvent::Connection>(20s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->notice.state, ConnectionState::Lost);
    EXPECT_EQ(lost->notice.text, "TWS stopped answering: no reply within 2 s");
    EXPECT_FALSE(lost->notice.code);
    EXPECT_LT(Clock::now() - frozen, 20s);
    EXPECT_GE(Clock::now() - frozen, 2s) << "not before the bound";
    EXPECT_TRUE(ended(5s)) << "every thread ends, so front ends can reconnect";
    worker_.join();
    EXPECT_FALSE(handle_->client().value()->is_connected());
    EXPECT_THAT(lines.text(), HasSubstr("[ibkr] TWS stopped answering: no reply within 2 s; giving the connection up"));
    EXPECT_GE(logged(kReqCurrentTime).size(), 2u) << "probes were answered before the freeze";
}

// TWS restarts daily: the connection closes, connections are refused for a while, then the
// reconnect gets the client id of the first connection, which owns its orders.
TEST_F(AccountAgainstSimE2e, ReconnectAfterTheDailyRestartKeepsTheClientId) {
    start("tws.toml", {"--fault", "tws-restart-after=1500", "--fault", "tws-restart-down=4000"});
    const auto before = fds_and_threads();
    ASSERT_TRUE(stream());
    const std::int32_t first_id = handle_->client_id();
    auto lost = next<BrokerEvent::Connection>(10s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->notice.state, ConnectionState::Lost);
    EXPECT_THAT(lost->notice.text, HasSubstr("connection to TWS lost: "));
    ASSERT_TRUE(ended(5s));
    stop_stream();
    // While TWS is down, a connect is refused (asked at once: the window is 4 s).
    int refused = 0;
    {
        ::testing::internal::CaptureStderr();
        auto attempt = connect(config(), IbkrTimeouts{1000ms, 1000ms});
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(attempt) << "TWS is restarting";
        EXPECT_THAT(attempt.error().message(), HasSubstr("is TWS/Gateway running"));
        ++refused;
    }
    // The ended stream left no socket or thread behind (detached threads may take a moment,
    // longer under a sanitizer).
    state_ = AppState{};
    handle_.reset();
    auto after = fds_and_threads();
    for (const auto until = Clock::now() + 10s; after != before && Clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
        after = fds_and_threads();
    }
    EXPECT_EQ(after, before) << "file descriptors, threads";

    std::optional<BrokerSession> again;
    for (const auto until = Clock::now() + 10s; !again && Clock::now() < until;) {
        ::testing::internal::CaptureStderr();
        auto attempt = connect(config(), IbkrTimeouts{1000ms, 1000ms});
        ::testing::internal::GetCapturedStderr();
        if (attempt) {
            again.emplace(std::move(attempt).value());
        } else {
            EXPECT_THAT(attempt.error().message(), HasSubstr("is TWS/Gateway running")) << "only refused while down";
            ++refused;
            std::this_thread::sleep_for(200ms);
        }
    }
    ASSERT_TRUE(again) << "TWS accepts connections again";
    EXPECT_GE(refused, 1) << "connections were refused while TWS restarted";
    EXPECT_EQ(std::static_pointer_cast<IbkrHandle>(again->handle)->client_id(), first_id);
    again->handle->disconnect();
    const auto starts = logged(kStartApi);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["fields"][2], std::to_string(first_id));
    EXPECT_EQ(starts[1]["fields"][2], std::to_string(first_id));
}

// TWS keeps two summary subscriptions per connection; a refused one must not fail the connect.
TEST_F(AccountAgainstSimE2e, RefusedSummaryStillConnectsWithTheAccountValues) {
    start("tws-currencies.toml", {"--fault", "tws-refuse-summary"});
    diag::Capture lines;
    auto session = connect(config(), kTimeouts);
    ASSERT_TRUE(session) << session.error().to_string();
    EXPECT_THAT(lines.text(), HasSubstr("[ibkr] account summary refused: TWS error 322: "));
    EXPECT_THAT(lines.text(), HasSubstr("; showing the account values that arrived\n"));
    ASSERT_TRUE(session->state.metrics);
    EXPECT_EQ(session->state.metrics->netLiquidation, 250000);
    EXPECT_EQ(session->state.metrics->cashBalance, 120000);
    EXPECT_EQ(session->state.current_account->currency, "EUR");
    session->handle->disconnect();
}

TEST_F(AccountAgainstSimE2e, SimulatedTwsRefusesAThirdSummarySubscription) {
    start("tws.toml");
    tws::ConnectOptions options;
    options.port = static_cast<std::uint16_t>(std::stoi(sim_->value("tws")));
    options.client_id = 77;
    auto client = tws::Client::connect(options);
    ASSERT_TRUE(client) << client.error().to_string();
    std::vector<tws::Subscription<tws::SummaryUpdate>> open;
    for (int i = 0; i < 3; ++i) {
        auto sub = (*client)->standing_account_summary("All", "NetLiquidation");
        ASSERT_TRUE(sub);
        open.push_back(std::move(*sub));
    }
    auto first_end = [](tws::Subscription<tws::SummaryUpdate>& s) {
        for (;;) {
            auto item = s.next(3000ms);
            if (!item.has_item()) return item;
            if (std::holds_alternative<tws::AccountSummaryEnd>(item.item())) return item;
        }
    };
    EXPECT_TRUE(first_end(open[0]).has_item());
    EXPECT_TRUE(first_end(open[1]).has_item());
    auto third = first_end(open[2]);
    ASSERT_TRUE(third.failed());
    EXPECT_THAT(third.error().message(), HasSubstr("TWS error 322: "));
}

// A paper advisor master account in euros, with positions in dollars and euros and an option
// whose cost TWS gives per contract.
TEST_F(AccountAgainstSimE2e, EuroAccountPositionCurrenciesAndAnOptionsCostPerShare) {
    start("tws-currencies.toml");
    ASSERT_TRUE(stream());
    ASSERT_TRUE(state_.current_account);
    EXPECT_EQ(state_.current_account->id, "DF1234567");
    EXPECT_EQ(state_.current_account->paperMoney, true);
    EXPECT_EQ(state_.current_account->currency, "EUR");
    ASSERT_EQ(state_.accounts.size(), 1u);
    EXPECT_EQ(state_.accounts[0].currency, "EUR");
    ASSERT_TRUE(state_.metrics);
    EXPECT_EQ(state_.metrics->netLiquidation, 250000);
    EXPECT_EQ(state_.metrics->cashBalance, 120000);

    struct Expected {
        const char* symbol;
        const char* currency;
        double multiplier;
        double cost_basis;
        double market_value;
        double open_pl;
    };
    const Expected expected[] = {
        {"AAPL", "USD", 1, 180, 2000, 200},
        {"SAP", "EUR", 1, 170, 9500, 1000},
        {"SPY 270115C00500000", "USD", 100, 10.5, 2500, 400},
    };
    auto check = [&](const std::vector<Position>& positions, const char* when) {
        ASSERT_EQ(positions.size(), std::size(expected)) << when;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const Position& p = positions[i];
            const Expected& e = expected[i];
            EXPECT_EQ(p.symbol, e.symbol) << when;
            EXPECT_EQ(p.currency, e.currency) << e.symbol << " " << when;
            EXPECT_EQ(p.multiplier, e.multiplier) << e.symbol << " " << when;
            EXPECT_EQ(p.costBasis, e.cost_basis) << e.symbol << " " << when;
            EXPECT_EQ(p.marketValue, e.market_value) << e.symbol << " " << when;
            EXPECT_EQ(p.openPl, e.open_pl) << e.symbol << " " << when;
        }
    };
    check(state_.positions, "at connect");
    auto polled = next<BrokerEvent::Positions>();
    ASSERT_TRUE(polled);
    check(polled->positions, "in the stream");
}

}  // namespace
}  // namespace quillon::ibkr::account_process_test

#endif  // QUILLON_SIM_PATH
