// The push channel against quillon-sim started as a process, framed as a real terminal's runtime
// frames it (several messages to a frame, a message over several frames, heartbeats): the snapshot
// whole, and a one-order push after a trade merged into the orders; a snapshot slower than
// [broker] snapshot_timeout_s fails the connect naming what did not come.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/support/sim_process.h"
#include "config.h"
#include "credential_store.h"
#include "dxtrade/dxtrade.h"
#include "support/matchers.h"
#include "support/order_requests.h"
#include "support/temp_files.h"

#ifdef QUILLON_SIM_PATH

using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

using namespace std::chrono_literals;

const std::string kExample = std::string(QUILLON_SOURCE_DIR) + "/examples/dxtrade.toml";
const std::string kRecords = std::string(QUILLON_SOURCE_DIR) + "/tests/dxtrade/fixtures/records.toml";

class PushRecordsAgainstSimE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_THAT(login_->set_secret("username", "demo-user"), IsOk());
        ASSERT_THAT(login_->set_secret("password", "demo-pass"), IsOk());
    }
    void start(std::vector<std::string> faults, const std::string& scenario = kExample) {
        const std::string run = dir_.file("run-" + std::to_string(++runs_));
        std::filesystem::create_directory(run);
        std::vector<std::string> args{"--scenario", scenario};
        args.insert(args.end(), faults.begin(), faults.end());
        sim_ = std::make_unique<::quillon::testing::SimProcess>(run, args);
        ASSERT_TRUE(sim_->wait_ready()) << sim_->err();
    }
    Result<BrokerSession> connect_to_sim(std::optional<double> snapshot_timeout_s = std::nullopt) {
        Config config;
        config.broker.base_url = sim_->value("dxtrade_url");
        config.broker.snapshot_timeout_s = snapshot_timeout_s;
        ConnectSettings settings;
        settings.credentials = login_;
        settings.environment = [](const std::string&) { return std::nullopt; };
        settings.push.stream_read_timeout = 200ms;
        return connect(config, settings);
    }

    std::shared_ptr<MemoryCredentialStore> login_ = std::make_shared<MemoryCredentialStore>();
    test_support::TempDir dir_{"quillon-dx-push-records"};
    int runs_ = 0;
    std::unique_ptr<::quillon::testing::SimProcess> sim_;
};

TEST_F(PushRecordsAgainstSimE2e, EveryMessageAppliesHoweverTheFramesCutThem) {
    const std::vector<std::vector<std::string>> framings = {
        {"--fault", "batch-frames"},
        {"--fault", "split-frames=3"},
        {"--fault", "heartbeats"},
        {"--fault", "batch-frames", "--fault", "split-frames=7", "--fault", "heartbeats"},
    };
    for (const auto& faults : framings) {
        SCOPED_TRACE(faults.back());
        start(faults);
        auto session = connect_to_sim();
        ASSERT_THAT(session, IsOk());
        AppState state = session->state;
        ASSERT_EQ(state.positions.size(), 2u);
        ASSERT_EQ(state.orders.size(), 2u);
        ASSERT_TRUE(state.metrics);
        EXPECT_EQ(state.metrics->equity, 25000.5);

        // A market order fills: the terminal pushes that one order, which joins the two working ones
        // (as a finished order), and the position it changed.
        auto started = std::move(*session->streamer).start();
        ASSERT_THAT(started, IsOk());
        ASSERT_THAT(session->handle->place_order(order_request("AAPL", "BUY", 1, "MARKET")), IsOk());
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        bool merged = false;
        while (!merged && std::chrono::steady_clock::now() < deadline) {
            auto got = started->events.recv_until(deadline);
            if (!got.item) break;
            merged = got.item->is<BrokerEvent::OrderUpdates>();
            state.apply(std::move(*got.item));
        }
        EXPECT_TRUE(merged);
        EXPECT_EQ(state.orders.size(), 2u) << "the working orders stay";
        ASSERT_EQ(state.finished_orders.size(), 1u);
        EXPECT_EQ(state.finished_orders[0].status, std::optional<std::string>("COMPLETED"));
        // The simulator's stop closes the push connection, which ends the stream thread.
        EXPECT_EQ(sim_->stop(), 0) << sim_->err();
        started->worker.join();
    }
}

// Records as a real terminal sends them, through frames cut every way: a position named only by its
// instrument id, its figures from POSITION_METRICS, metrics with a figure as text and one under a
// name of the terminal's own, "|" in a text, and a rejection's reason on its order.
TEST_F(PushRecordsAgainstSimE2e, RecordsAsTheTerminalSendsThem) {
    start({"--fault", "batch-frames", "--fault", "split-frames=3", "--fault", "heartbeats"}, kRecords);
    auto session = connect_to_sim();
    ASSERT_THAT(session, IsOk());
    AppState state = session->state;

    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 25000.5);
    EXPECT_EQ(state.metrics->availableFunds, 20000.0);
    EXPECT_EQ(state.metrics->otherFigures, (std::map<std::string, double>{{"creditLimit", 1000.0}}));

    ASSERT_EQ(state.positions.size(), 1u);
    const Position& p = state.positions[0];
    EXPECT_EQ(p.symbol, std::optional<std::string>("AAPL")) << "named from its instrument, not its code";
    EXPECT_EQ(p.openPl, 3980.0);
    EXPECT_EQ(p.marketValue, 19005.0);
    EXPECT_EQ(p.margin, 950.25);
    ASSERT_EQ(state.instruments.size(), 1u);
    EXPECT_EQ(state.instruments[0].description, std::optional<std::string>("Apple Inc. | common stock"));

    // A market order for a symbol without a market is rejected; the reason stays with the order.
    auto started = std::move(*session->streamer).start();
    ASSERT_THAT(started, IsOk());
    ASSERT_THAT(session->handle->place_order(order_request("TSLA", "BUY", 1, "MARKET")), IsOk());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto reason_of_rejected = [&state]() -> std::optional<std::string> {
        for (const Order& o : state.finished_orders)
            if (o.status == std::optional<std::string>("REJECTED")) return o.statusDescription;
        return std::nullopt;
    };
    while (!reason_of_rejected() && std::chrono::steady_clock::now() < deadline) {
        auto got = started->events.recv_until(deadline);
        if (!got.item) break;
        state.apply(std::move(*got.item));
    }
    EXPECT_EQ(reason_of_rejected(), std::optional<std::string>("No market for TSLA"));
    EXPECT_EQ(state.orders.size(), 2u);
    EXPECT_EQ(sim_->stop(), 0) << sim_->err();
    started->worker.join();
}

TEST_F(PushRecordsAgainstSimE2e, SnapshotSlowerThanTheSettingFailsNamingWhatIsMissing) {
    start({"--fault", "slow-snapshot=1500"});
    const auto begun = std::chrono::steady_clock::now();
    auto early = connect_to_sim(0.5);
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error(), Error::websocket("the terminal sent no positions, no orders and no metrics for "
                                              "ACC-PAPER-1 within 0.5 s; try again, or raise [broker] "
                                              "snapshot_timeout_s"));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1500ms);

    auto patient = connect_to_sim(5);
    ASSERT_THAT(patient, IsOk());
    EXPECT_EQ(patient->state.positions.size(), 2u);
}

}  // namespace
}  // namespace quillon::dxtrade

#endif
