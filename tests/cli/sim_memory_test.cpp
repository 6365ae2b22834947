// quillon-sim keeps a bounded history: at fast quote rates, with a client reading every push, its
// memory stays flat however long it runs (it once kept every message it pushed, about 1.6 MB a
// second at 40 quotes a millisecond).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/process_memory.h"
#include "support/run_cli.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/temp_files.h"

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

using testing::ChildProcess;
using testing::SimProcess;
using testing::slurp;

// The resident set size of a process, in KiB (VmRSS of /proc/<pid>/status); 0 when gone.
long resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// How many QUOTE messages a watch run has printed (one AAPL line each).
std::size_t quotes_seen(const ChildProcess& watch) {
    const std::string out = watch.out();
    std::size_t n = 0;
    for (auto at = out.find("QUOTE AAPL "); at != std::string::npos; at = out.find("QUOTE AAPL ", at + 1)) ++n;
    return n;
}

// Waits until the run has printed `count` quote messages (within 60 s); false if it did not.
bool wait_for_quotes(const ChildProcess& watch, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60) + testing::run_time_slack();
    while (quotes_seen(watch) < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST(SimMemoryE2e, FastQuotesForAsLongAsItRunsKeepItsMemoryFlat) {
    test_support::TempDir temp{"quillon-sim-memory"};
    const std::string dir = temp.path().string();
    // The example terminal ticking every millisecond, with 40 more quotes in each QUOTE message.
    std::string scenario = slurp(std::string(QUILLON_SOURCE_DIR) + "/examples/dxtrade.toml");
    const std::string every_second = "quote_interval_ms = 1000";
    ASSERT_NE(scenario.find(every_second), std::string::npos);
    scenario.replace(scenario.find(every_second), every_second.size(), "quote_interval_ms = 1");
    for (int i = 0; i < 40; ++i)
        scenario +=
            "\n[[dxtrade.quotes]]\nsymbol = \"SYM" + std::to_string(i) + "\"\nbid = 10.0\nask = 10.1\ntick = 0.01\n";
    std::ofstream(dir + "/fast.toml") << scenario;

    // AddressSanitizer holds freed memory back for a while (its quarantine), which would show as growth.
    const char* asan = std::getenv("ASAN_OPTIONS");
    test_support::ScopedEnv no_quarantine("ASAN_OPTIONS",
                                          std::string(asan ? asan : "") + (asan ? ":" : "") + "quarantine_size_mb=0");
    SimProcess sim(dir, {"--scenario", dir + "/fast.toml"});
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    std::ofstream(dir + "/config.toml") << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \""
                                        << sim.value("dxtrade_url") << "\"\n";
    // The login from the environment, so no keyring is needed.
    ChildProcess watch(dir, QUILLON_CLI_PATH, {"-c", dir + "/config.toml", "watch"},
                       {"QUILLON_USERNAME=demo-user", "QUILLON_PASSWORD=demo-pass",
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});

    // Past the start (buffers and pools grown to their working size), then 1500 quote messages on.
    ASSERT_TRUE(wait_for_quotes(watch, 300)) << watch.err();
    const long before = resident_kib(sim.pid());
    ASSERT_TRUE(wait_for_quotes(watch, 1800)) << watch.err();
    const long after = resident_kib(sim.pid());
    // Each message kept would be over 3 KiB: 1500 of them more than 4.5 MiB.
    EXPECT_LT(after - before, 1024) << "KiB grown over 1500 quote messages (from " << before << " KiB)";
    EXPECT_EQ(sim.stop(), 0) << sim.err();
}

}  // namespace
}  // namespace quillon

#endif  // QUILLON_SIM_PATH
