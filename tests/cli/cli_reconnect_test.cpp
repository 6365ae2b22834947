// watch against quillon-sim started as a process while the simulator goes away and comes back on
// the same port: it connects again by itself and says each step, ends instead when the login is
// refused on the way back, counts the waits in --for, and prints the same figures only once; and
// the reports of the session's history (fills, orders --all) as a new connection gives them.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_schema.h"
#include "support/run_cli.h"
#include "support/sim_process.h"
#include "support/temp_files.h"

#ifdef QUILLON_SIM_PATH

namespace quillon::reconnect_e2e {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::BackgroundCli;
using testing::SimProcess;

const std::string kTws = std::string(QUILLON_SOURCE_DIR) + "/examples/tws.toml";
const std::string kDx = std::string(QUILLON_SOURCE_DIR) + "/examples/dxtrade.toml";
// The web terminal's login from the environment, not from a keyring.
const std::vector<std::string> kLoginEnv = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillon-bus",
                                            "QUILLON_USERNAME=demo-user", "QUILLON_PASSWORD=demo-pass"};

// Waits at most `limit` for `text` in what `read` gives.
template <class Read>
bool wait_for(Read&& read, const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit + testing::run_time_slack();
    while (std::chrono::steady_clock::now() < deadline) {
        if (read().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return read().find(text) != std::string::npos;
}

std::vector<json> documents(const std::string& out) {
    std::vector<json> docs;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) docs.push_back(json::parse(line, nullptr, false));
    return docs;
}

// The simulator of one broker on a port that stays the same across restarts, and the
// configuration pointing at it.
struct Broker {
    std::string name;         // "ibkr" or "dxtrade"
    std::string scenario;     // the example scenario
    std::string port_key;     // in the port file
    std::string port_option;  // of quillon-sim
};

class Restartable {
public:
    explicit Restartable(Broker broker) : broker_(std::move(broker)) { start({}); }
    void start(const std::string& scenario) {
        sim.reset();
        std::filesystem::remove(dir + "/ports");
        std::vector<std::string> args{"--scenario", scenario.empty() ? broker_.scenario : scenario};
        if (!port_.empty()) args.insert(args.end(), {broker_.port_option, port_});
        sim.emplace(dir, args);
        if (sim->wait_ready() && port_.empty()) port_ = sim->value(broker_.port_key);
    }
    std::string config() const {
        const std::string path = dir + "/" + broker_.name + ".toml";
        std::ofstream out(path);
        if (broker_.name == "ibkr")
            out << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"x\"\ngateway_address = \"127.0.0.1:" << port_
                << "\"\n";
        else
            out << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"http://127.0.0.1:" << port_ << "\"\n";
        return path;
    }

    test_support::TempDir temp{"quillon-reconnect"};
    std::string dir = temp.path().string();
    std::optional<SimProcess> sim;

private:
    Broker broker_;
    std::string port_;
};

const Broker kBrokers[] = {{"ibkr", kTws, "tws", "--tws-port"}, {"dxtrade", kDx, "dxtrade", "--dxtrade-port"}};

TEST(WatchReconnectE2e, ConnectsAgainByItselfWhenTheBrokerComesBack) {
    for (const Broker& b : kBrokers) {
        SCOPED_TRACE(b.name);
        Restartable r(b);
        ASSERT_TRUE(r.sim->value(b.port_key) != "") << r.sim->err();
        BackgroundCli watch(r.dir, {"-c", r.config(), "--json", "watch", "--for", "60"}, kLoginEnv);
        ASSERT_TRUE(watch.wait_for_output("\n", 10s)) << watch.err();

        // Gone: watch says so and keeps trying (1 s, then 2 s) rather than ending.
        r.sim->stop();
        ASSERT_TRUE(wait_for([&] { return watch.err(); }, "reconnecting in 2 s (attempt 2)", 10s)) << watch.err();
        // The adapter's own word on the end (TWS's closed socket, the push channel's close) names it.
        const std::string err = watch.err();
        const auto lost = err.find("connection lost: ");
        ASSERT_NE(lost, std::string::npos) << err;
        EXPECT_NE(err.find("; reconnecting in 1 s (attempt 1)\n", lost), std::string::npos) << err;
        EXPECT_EQ(watch.wait(0ms), -1) << "still running";

        // Back on the same port: connected again, the picture refreshed.
        r.start({});
        ASSERT_TRUE(wait_for([&] { return watch.err(); }, "; picture refreshed\n", 20s)) << watch.err();
        EXPECT_NE(watch.err().find("reconnected to "), std::string::npos) << watch.err();
        watch.signal(SIGTERM);
        EXPECT_EQ(watch.wait(10s), 0) << watch.err();

        // Each step is a connection event too, and every document keeps to its schema.
        std::vector<std::string> states;
        for (const json& doc : documents(watch.out())) {
            EXPECT_TRUE(testing::matches_its_schema(doc.dump())) << doc.dump();
            if (doc.value("event", "") == "connection") states.push_back(doc.value("state", ""));
        }
        ASSERT_GE(states.size(), 3u) << watch.out();
        EXPECT_EQ(states.front(), "lost") << "the adapter announces the end first";
        EXPECT_NE(std::find(states.begin(), states.end(), "reconnecting"), states.end()) << watch.out();
        EXPECT_EQ(states.back(), "reconnected");
    }
}

TEST(WatchReconnectE2e, ARefusedLoginOnTheWayBackEndsTheRun) {
    Restartable r(kBrokers[1]);
    BackgroundCli watch(r.dir, {"-c", r.config(), "watch"}, kLoginEnv);
    ASSERT_TRUE(watch.wait_for_output("\n", 10s)) << watch.err();
    // The terminal comes back with another password for the login.
    std::stringstream scenario;
    scenario << std::ifstream(kDx).rdbuf();
    std::string text = scenario.str();
    const auto at = text.find("password = \"demo-pass\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string("password = \"demo-pass\"").size(), "password = \"changed\"");
    const std::string changed = r.dir + "/changed.toml";
    std::ofstream(changed) << text;
    r.sim->stop();
    r.start(changed);
    EXPECT_EQ(watch.wait(20s), 1) << watch.err();
    EXPECT_NE(watch.err().find("Reconnecting stopped: "), std::string::npos) << watch.err();
}

TEST(WatchReconnectE2e, ForCountsTheWaitsAndTheSameFiguresPrintOnce) {
    Restartable r(kBrokers[0]);
    // TWS sends the same account figures again while nothing changes: printed once, text or JSON.
    for (const bool as_json : {false, true}) {
        SCOPED_TRACE(as_json ? "json" : "text");
        std::vector<std::string> args{"-c", r.config(), "watch", "--for", "6"};
        if (as_json) args.insert(args.begin() + 2, "--json");
        BackgroundCli watch(r.dir, args);
        EXPECT_EQ(watch.wait(15s), 0) << watch.err();
        std::vector<std::string> metrics;
        std::istringstream lines(watch.out());
        for (std::string line; std::getline(lines, line);) {
            if (as_json) {
                json doc = json::parse(line, nullptr, false);
                if (doc.value("event", "") != "metrics") continue;
                doc.erase("as_of");
                line = doc.dump();
            } else if (!line.starts_with("METRICS ")) {
                continue;
            }
            EXPECT_TRUE(metrics.empty() || metrics.back() != line) << watch.out();
            metrics.push_back(line);
        }
        EXPECT_FALSE(metrics.empty()) << watch.out();
    }

    // The broker gone for good: --for still ends the run on time, with exit 0.
    BackgroundCli watch(r.dir, {"-c", r.config(), "watch", "--for", "4"});
    ASSERT_TRUE(watch.wait_for_output("\n", 10s)) << watch.err();
    const auto stopped = std::chrono::steady_clock::now();
    r.sim->stop();
    EXPECT_EQ(watch.wait(10s), 0) << watch.err();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 6s + testing::run_time_slack());
    EXPECT_NE(watch.err().find("reconnecting in 1 s (attempt 1)"), std::string::npos) << watch.err();
}

// The reports of the session's history on both brokers: what a new connection knows of it.
TEST(SessionHistoryE2e, FillsAndAllOrdersKeepToTheirSchemas) {
    for (const Broker& b : kBrokers) {
        SCOPED_TRACE(b.name);
        Restartable r(b);
        const std::string config = r.config();
        auto bought = testing::run_cli({"-c", config, "buy", "AAPL", "1", "--yes"}, kLoginEnv);
        EXPECT_EQ(bought.status, 0) << bought.err;

        auto fills = testing::run_cli({"-c", config, "--json", "fills"}, kLoginEnv);
        EXPECT_EQ(fills.status, 0) << fills.err;
        EXPECT_TRUE(testing::matches_its_schema(fills.out));
        EXPECT_TRUE(json::parse(fills.out, nullptr, false)["fills"].is_array()) << fills.out;
        auto text = testing::run_cli({"-c", config, "fills"}, kLoginEnv);
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_FALSE(text.out.empty());

        auto all = testing::run_cli({"-c", config, "--json", "orders", "--all"}, kLoginEnv);
        EXPECT_EQ(all.status, 0) << all.err;
        EXPECT_TRUE(testing::matches_its_schema(all.out));
        const json orders = json::parse(all.out, nullptr, false)["orders"];
        ASSERT_TRUE(orders.is_array() && !orders.empty()) << all.out;
        // Working ones first, each saying which it is.
        bool finished_seen = false;
        for (const json& o : orders) {
            ASSERT_TRUE(o["finished"].is_boolean()) << o.dump();
            EXPECT_FALSE(finished_seen && !o["finished"].get<bool>()) << all.out;
            finished_seen |= o["finished"].get<bool>();
        }
        auto listed = testing::run_cli({"-c", config, "orders", "--all"}, kLoginEnv);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("this session"), std::string::npos) << listed.out;
    }
}

}  // namespace quillon::reconnect_e2e

#endif  // QUILLON_SIM_PATH
