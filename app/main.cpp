// quillon-cli: parses the command line against the subcommand table (subcommand_table.h), prepares
// what the chosen row needs (the configuration, a connected session) and runs it.
// Exit status: 0 done (or help/version), 1 failed (configuration, connection, broker refusal),
// 2 usage error, 3 not confirmed (nothing was sent).
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "command_context.h"
#include "commit_id.h"
#include "config.h"
#include "core_dumps.h"
#include "subcommand_table.h"
#include "terminal.h"

namespace {

using namespace quillon;

constexpr const char* kExitStatusFooter =
    "Exit status: 0 done, 1 failed (configuration, connection, broker refusal), 2 usage error,\n"
    "3 not confirmed (a live account without --live, a question not answered yes, or no terminal\n"
    "to ask on without --yes): nothing was sent; 4 sent but not confirmed by the broker (check\n"
    "`quillon-cli orders` before sending again).";

// The first word that is neither an option nor the config option's value: the intended subcommand.
std::optional<std::string> first_command_word(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-c" || arg == "--config" || arg == "--account" || arg == "--client-id") {
            ++i;
            continue;
        }
        if (arg.empty() || arg.front() == '-') continue;
        return std::string(arg);
    }
    return std::nullopt;
}

// The parser's error in the words a user expects for a missing or unknown subcommand.
std::string describe(const CLI::ParseError& e, const CLI::App& app, int argc, char** argv) {
    const bool about_subcommand =
        dynamic_cast<const CLI::RequiredError*>(&e) || dynamic_cast<const CLI::ExtrasError*>(&e);
    if (about_subcommand && app.get_subcommands().empty()) {
        if (auto word = first_command_word(argc, argv)) {
            return fmt::format("the subcommand '{}' wasn't recognized", *word);
        }
        return "a subcommand is required but one was not provided";
    }
    return e.what();
}

// Prepares what the row's stage asks for and runs it.
int run(const app::Subcommand& command, const app::GlobalOptions& globals) {
    front::install_progress_line();
    app::Invocation inv{globals, std::cout, std::cerr, [&globals]() -> std::optional<front::CommandContext> {
                            std::optional<std::filesystem::path> path;
                            if (globals.config_path) path = *globals.config_path;
                            auto config = Config::load(path);
                            if (!config) {
                                std::cerr << "Error loading config: " << config.error().to_string() << "\n";
                                return std::nullopt;
                            }
                            if (globals.account_id) config->account.id = *globals.account_id;
                            if (globals.client_id) config->broker.client_id = *globals.client_id;
                            return front::CommandContext{std::move(*config), std::cout, std::cerr, globals.json,
                                                         globals.client_id.has_value()};
                        }};
    if (command.stage == app::Stage::NoConfig) return command.run(inv);

    auto ctx = inv.load_context();
    if (!ctx) return front::kExitFailed;
    inv.ctx = &*ctx;
    if (command.stage == app::Stage::Config) return command.run(inv);

    auto session = front::connect_session(*ctx);
    if (!session) return front::kExitFailed;
    inv.session = &*session;
    errno = 0;
    const int status = command.run(inv);
    std::cout.flush();
    // A report that did not reach its destination (a full disk, a closed pipe) is a failed run.
    if (!std::cout) {
        std::cerr << "Error writing report: " << (errno != 0 ? std::strerror(errno) : "output error") << "\n";
        return front::kExitFailed;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything reads a secret: no core file may hold the password or the session cookies.
    const auto dumps_off = front::disable_core_dumps();
    front::reserve_standard_descriptors();
    if (!dumps_off) std::cerr << "warning: " << dumps_off.error().message() << "\n";
    // A closed pipe is reported as a write error rather than killing the process silently.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"Quillon CLI", "quillon-cli"};
    app.set_version_flag("-V,--version", fmt::format("quillon-cli {} ({})", QUILLON_VERSION, QUILLON_COMMIT));
    app.footer(kExitStatusFooter);
    app::GlobalOptions globals;
    app.add_option("-c,--config", globals.config_path, "Path to config file")->option_text("CONFIG");
    app.add_flag("--json", globals.json, "Print JSON documents (one per line) instead of text");
    app.add_option("--account", globals.account_id, "Account to use for this run (over [account] id)")
        ->option_text("ID");
    app.add_option("--client-id", globals.client_id,
                   "TWS client id for this run (over [broker] client_id); not retried")
        ->option_text("N");
    app.require_subcommand(1);
    // The global options may also follow the subcommand.
    app.fallthrough();

    const std::vector<app::Subcommand> table = app::subcommand_table();
    const app::Subcommand* chosen = nullptr;
    for (const app::Subcommand& row : table) {
        CLI::App* sub = app.add_subcommand(row.name, row.description);
        row.declare(*sub);
        if (!row.footer.empty()) sub->footer(row.footer + kExitStatusFooter);
        sub->callback([&chosen, &row] { chosen = &row; });
    }

    if (argc <= 1) {
        std::cerr << app.help();
        return front::kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return app::usage_error(std::cerr, describe(e, app, argc, argv));
    }
    if (!chosen) return app::usage_error(std::cerr, "a subcommand is required but one was not provided");
    return run(*chosen, globals);
}
