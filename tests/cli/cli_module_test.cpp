// How quillon-cli finds its core library and its modules (quillon-dxtrade.so and quillon-tui.so, beside
// the executable), that a TWS status run loads none of the modules, nor the keyring, TLS or curses
// libraries, and what the files themselves promise the dynamic linker: one
// shared C++ runtime, one core library, and only an entry point exported by each module.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/elf_file.h"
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

// The program is quillon-cli with its core library beside it; the modules are optional.
TEST_F(CliModulesE2e, ACopyWithoutTheModulesServesTwsStatusAndNamesTheMissingFiles) {
    const fs::path lone = temp_.path() / "bin" / "quillon-cli";
    fs::create_directories(lone.parent_path());
    fs::copy_file(QUILLON_CLI_PATH, lone);
    const fs::path core = lone.parent_path() / fs::path(QUILLON_CORE_LIBRARY).filename();
    fs::copy_file(QUILLON_CORE_LIBRARY, core);

    // The loader's record of what it opened: the copy's own core library, and none of the modules nor
    // the keyring, TLS, JSON or curses libraries behind them.
    const std::string libs_log = dir_ + "/libs";
    auto tws = run_cli_at(lone.string(), {"-c", config("ibkr.toml", "ibkr"), "status"},
                          {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + libs_log});
    EXPECT_EQ(tws.status, 0) << tws.err;
    EXPECT_EQ(tws.out.rfind("=== Account Status ===", 0), 0u) << tws.out;
    std::string opened;
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().filename().string().rfind("libs.", 0) == 0) opened += testing::slurp(entry.path().string());
    EXPECT_NE(opened.find("quillon-cli"), std::string::npos) << "no loader record in " << dir_;
    EXPECT_NE(opened.find("calling init: " + core.string() + "\n"), std::string::npos) << opened;
    for (const char* lib : {"libsecret", "libcurl", "libssl", "libcrypto", "libboost", "libsimdjson", "quillon-dxtrade",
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

    // With the modules copied beside it, the copy runs them against its own core library. Nothing
    // listens on the base URL's port: the adapter's own failure, not the loader's.
    for (const char* module : {"quillon-dxtrade.so", "quillon-tui.so"})
        fs::copy_file(fs::path(QUILLON_CLI_PATH).parent_path() / module, lone.parent_path() / module);
    auto dx_copied = run_cli_at(lone.string(), {"-c", config("dxtrade.toml", "dxtrade"), "status"});
    EXPECT_EQ(dx_copied.status, 1);
    EXPECT_NE(dx_copied.err.find("Connection failed: "), std::string::npos) << dx_copied.err;
    EXPECT_EQ(dx_copied.err.find("DXtrade module"), std::string::npos) << dx_copied.err;
    auto tui_copied = run_cli_at(lone.string(), {"-c", config("ibkr.toml", "ibkr"), "tui"});
    EXPECT_EQ(tui_copied.err, "tui needs a terminal on standard input and output\n");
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

// The program folder's files as the dynamic linker sees them.
class CliModuleFiles : public ::testing::Test {
protected:
    static testing::ElfFile elf(const std::string& path) {
        auto file = testing::read_elf(path);
        EXPECT_TRUE(file.has_value()) << "cannot read " << path << " as an ELF file";
        return file.value_or(testing::ElfFile{});
    }
    static bool needs(const testing::ElfFile& file, const std::string& library) {
        return std::find(file.needed.begin(), file.needed.end(), library) != file.needed.end();
    }
    // Every module the build makes (QUILLON_MODULE_FILES, ':' between paths).
    static std::vector<std::string> modules() {
        std::vector<std::string> paths;
        std::istringstream list(QUILLON_MODULE_FILES);
        for (std::string path; std::getline(list, path, ':');) paths.push_back(path);
        return paths;
    }
    const std::string core_name_ = fs::path(QUILLON_CORE_LIBRARY).filename().string();
};

TEST_F(CliModuleFiles, OneSharedCxxRuntimeAndOneCoreLibraryForTheProgramAndItsModules) {
    // A file that linked the C++ runtime in would not need libstdc++.so.6, and would run a second copy
    // of it beside the one the others share.
    std::vector<std::string> files = modules();
    ASSERT_FALSE(files.empty());
    files.push_back(QUILLON_CLI_PATH);
    files.push_back(QUILLON_CORE_LIBRARY);
    for (const auto& path : files) EXPECT_TRUE(needs(elf(path), "libstdc++.so.6")) << path;

    // quillon-cli finds its core library beside itself and nowhere else, so a copy of the program
    // folder never picks up the build tree's library.
    const auto cli = elf(QUILLON_CLI_PATH);
    EXPECT_TRUE(needs(cli, core_name_));
    EXPECT_EQ(cli.runpath, "$ORIGIN");
}

TEST_F(CliModuleFiles, EachModuleExportsItsEntryPointAndNothingElse) {
    // quillon-cli looks each entry up by name (front/src/dxtrade_module.h, tui/src/tui_module.h); a new
    // module is added here.
    const std::map<std::string, std::string> entries = {{"quillon-dxtrade.so", "quillon_dxtrade_connect_v1"},
                                                        {"quillon-tui.so", "quillon_tui_open_screen_v2"}};
    for (const auto& path : modules()) {
        const std::string name = fs::path(path).filename().string();
        ASSERT_TRUE(entries.contains(name)) << "no entry point known for the module " << path;
        std::set<std::string> exported;
        for (const auto& sym : elf(path).dynamic_symbols)
            if (sym.defined) exported.insert(sym.name);
        EXPECT_EQ(exported, std::set<std::string>{entries.at(name)}) << path;
    }
}

TEST_F(CliModuleFiles, TheDxTradeModuleUsesTheProgramsCoreLibraryInsteadOfACopy) {
    const auto module = elf((fs::path(QUILLON_CLI_PATH).parent_path() / "quillon-dxtrade.so").string());
    EXPECT_TRUE(needs(module, core_name_));
    EXPECT_EQ(module.runpath, "$ORIGIN");

    // The core's state (the diagnostic lines' captures and debug switch, the keyring's store, the
    // guards of their first use: writable data of namespace quillon) must not be defined in the module
    // too. Constants may be, being the same in every copy.
    auto is_core_object = [](const testing::ElfSymbol& sym) {
        const bool writable = (sym.section.starts_with(".data") && !sym.section.starts_with(".data.rel.ro")) ||
                              sym.section.starts_with(".bss") || sym.section.starts_with(".tdata") ||
                              sym.section.starts_with(".tbss");
        return sym.defined && (sym.type == STT_OBJECT || sym.type == STT_TLS) && writable &&
               sym.name.find("7quillon") != std::string::npos;
    };
    const auto core = elf(QUILLON_CORE_LIBRARY);
    std::set<std::string> core_objects;
    for (const auto& sym : core.symbols)
        if (is_core_object(sym)) core_objects.insert(sym.name);
    ASSERT_FALSE(core_objects.empty()) << "the core library has no symbol table to compare with";
    ASSERT_FALSE(module.symbols.empty()) << "the module has no symbol table to compare with";
    std::vector<std::string> copied;
    for (const auto& sym : module.symbols)
        if (is_core_object(sym) && core_objects.contains(sym.name)) copied.push_back(sym.name);
    EXPECT_EQ(copied, std::vector<std::string>{});

    // And it calls the core's diagnostic lines, which only the core library defines.
    EXPECT_TRUE(std::any_of(module.dynamic_symbols.begin(), module.dynamic_symbols.end(),
                            [](const auto& sym) { return !sym.defined && sym.name.starts_with("_ZN7quillon4diag"); }));
}

}  // namespace
}  // namespace quillon
