// How quillon-cli finds its modules (quillon-dxtrade.so, quillon-tz.so and quillon-tui.so, beside the
// executable) and that a TWS status run loads none of them, nor the keyring or curses libraries.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/run_cli.h"
#include "support/temp_files.h"
#include "tws/tws_server.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using testing::run_cli_at;

class CliModulesE2e : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(tws_.start(0).has_value()); }

    std::string config(const std::string& name, const std::string& broker) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "[broker]\nbroker_type = \"" << broker << "\"\nbase_url = \"http://127.0.0.1:1\"\n"
                            << "gateway_address = \"127.0.0.1:" << tws_.port() << "\"\n";
        return path;
    }

    test_support::TempDir temp_{"quillon-cli-module"};
    std::string dir_ = temp_.path().string();
    sim::tws::TwsServer tws_{[] {
        sim::tws::TwsScenario s;
        s.managed_accounts = {"DU111"};
        return s;
    }()};
};

TEST_F(CliModulesE2e, ACopyWithoutTheModulesServesTwsStatusAndNamesTheMissingFiles) {
    const fs::path lone = temp_.path() / "bin" / "quillon-cli";
    fs::create_directories(lone.parent_path());
    fs::copy_file(QUILLON_CLI_PATH, lone);

    // The loader's record of what it opened: neither the keyring library nor the module for TWS.
    const std::string libs_log = dir_ + "/libs";
    auto tws = run_cli_at(lone.string(), {"-c", config("ibkr.toml", "ibkr"), "status"},
                          {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + libs_log});
    EXPECT_EQ(tws.status, 0) << tws.err;
    EXPECT_EQ(tws.out.rfind("=== Account Status ===", 0), 0u) << tws.out;
    std::string opened;
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().filename().string().rfind("libs.", 0) == 0) opened += testing::slurp(entry.path().string());
    EXPECT_NE(opened.find("quillon-cli"), std::string::npos) << "no loader record in " << dir_;
    for (const char* lib : {"libsecret", "libcurl", "libssl", "quillon-dxtrade", "quillon-tz", "libdate-tz",
                            "quillon-tui", "libncurses", "libtinfo"})
        EXPECT_EQ(opened.find(lib), std::string::npos) << lib;

    auto dx = run_cli_at(lone.string(), {"-c", config("dxtrade.toml", "dxtrade"), "status"});
    EXPECT_EQ(dx.status, 1);
    EXPECT_EQ(dx.out, "");
    const std::string expected = "Connection failed: config error: cannot load the DXtrade module: " +
                                 (lone.parent_path() / "quillon-dxtrade.so").string() + ": ";
    EXPECT_NE(dx.err.find("Connecting to http://127.0.0.1:1...\n" + expected), std::string::npos) << dx.err;
    EXPECT_NE(dx.err.find("(it is built with quillon-cli and belongs in the same folder: copy it there or rebuild)\n"),
              std::string::npos)
        << dx.err;

    // The history probe connects, then needs the time zone module for its window.
    auto probe = run_cli_at(lone.string(), {"-c", config("ibkr.toml", "ibkr"), "probe-history"});
    EXPECT_EQ(probe.status, 1);
    EXPECT_NE(
        probe.err.find("\ncannot load the time zone module: " + (lone.parent_path() / "quillon-tz.so").string() + ": "),
        std::string::npos)
        << probe.err;

    // tui looks for its module before anything else: no terminal and no connection needed to hear of it.
    auto tui = run_cli_at(lone.string(), {"-c", config("ibkr.toml", "ibkr"), "tui"});
    EXPECT_EQ(tui.status, 1);
    EXPECT_EQ(tui.out, "");
    EXPECT_EQ(
        tui.err.rfind(
            "tui: cannot load the terminal module: " + (lone.parent_path() / "quillon-tui.so").string() + ": ", 0),
        0u)
        << tui.err;
    EXPECT_NE(tui.err.find("(it is built with quillon-cli and belongs in the same folder: copy it there or rebuild)\n"),
              std::string::npos)
        << tui.err;
}

TEST_F(CliModulesE2e, ALinkElsewhereFindsTheModulesBesideTheRealFile) {
    const fs::path link = temp_.path() / "quillon-cli";
    fs::create_symlink(QUILLON_CLI_PATH, link);
    // Nothing listens on the base URL's port: the adapter's own failure, not the loader's.
    auto dx = run_cli_at(link.string(), {"-c", config("dxtrade.toml", "dxtrade"), "status"});
    EXPECT_EQ(dx.status, 1);
    EXPECT_NE(dx.err.find("Connection failed: "), std::string::npos) << dx.err;
    EXPECT_EQ(dx.err.find("DXtrade module"), std::string::npos) << dx.err;
    // The terminal module loads; what stops tui is the missing terminal.
    auto tui = run_cli_at(link.string(), {"-c", config("ibkr.toml", "ibkr"), "tui"});
    EXPECT_EQ(tui.status, 1);
    EXPECT_EQ(tui.err, "tui needs a terminal on standard input and output\n");
}

}  // namespace
}  // namespace quillon
