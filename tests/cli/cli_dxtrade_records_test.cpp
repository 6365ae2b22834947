// quillon-cli against quillon-sim as a process serving a terminal whose positions name their
// instrument only by id (a numeric position code, as on hedging accounts): the position is shown
// and closed by its symbol, the close naming the position's code.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/request_log.h"
#include "support/run_cli.h"
#include "support/sim_process.h"
#include "support/temp_files.h"

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

using testing::run_cli;

const std::string kRecords = std::string(QUILLON_SOURCE_DIR) + "/tests/dxtrade/fixtures/records.toml";
// The login from the environment, with the keyring out of reach: a login another test stored
// there would be taken first.
const std::vector<std::string> kLogin = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillon-bus",
                                         "QUILLON_USERNAME=demo-user", "QUILLON_PASSWORD=demo-pass"};

TEST(CliDxtradeRecordsE2e, PositionWithoutSymbolIsNamedAndClosedByIt) {
    test_support::TempDir temp{"quillon-cli-dx-records"};
    const std::string dir = temp.path().string();
    const std::string log = dir + "/requests.jsonl";
    testing::SimProcess sim(dir, {"--scenario", kRecords, "--log", log, "--fault", "split-frames=3"});
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    const std::string config = dir + "/config.toml";
    std::ofstream(config) << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << sim.value("dxtrade_url") << "\"\n";

    auto positions = run_cli({"-c", config, "positions"}, kLogin);
    EXPECT_EQ(positions.status, 0) << positions.err;
    EXPECT_NE(positions.out.find("AAPL"), std::string::npos) << positions.out;
    EXPECT_EQ(positions.out.find("50000001"), std::string::npos) << "the code is no name: " << positions.out;

    auto closed = run_cli({"-c", config, "close", "AAPL", "--yes"}, kLogin);
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(sim.stop(), 0) << sim.err();
    const auto closes = testing::log_lines_with(log, "/api/positions/close");
    ASSERT_EQ(closes.size(), 1u) << closed.out << closed.err;
    EXPECT_NE(closes[0].find("50000001"), std::string::npos) << closes[0];
}

}  // namespace
}  // namespace quillon

#endif
