// quillon-cli: loads the configuration, connects to the configured broker, runs one subcommand.
// Exit status: 0 report printed (or help/version), 1 configuration or connect failure, 2 usage error.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include "commit_id.h"
#include "config.h"
#include "connect_broker.h"
#include "probe.h"
#include "reports.h"

namespace {

using namespace quillon;

enum class Command { Status, Positions, Orders, Accounts, ProbeHistory };

// Returns the usage status so that callers can print and leave with one return statement.
int usage_error(const std::string& message) {
    std::cerr << "error: " << message << "\n\n"
              << "Usage: quillon-cli [OPTIONS] SUBCOMMAND\n\n"
              << "For more information, try '--help'.\n";
    return 2;
}

// The first word that is neither an option nor the config option's value: the intended subcommand.
std::optional<std::string> first_command_word(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-c" || arg == "--config") {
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
    // The parser raises the same error types for a missing argument of a known subcommand. Those
    // keep the parser's own text, because the rewording applies only when no subcommand was
    // matched. `quillon-cli foo` becomes "the subcommand 'foo' wasn't recognized".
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

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe is reported as a write error rather than killing the process silently.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"Quillon CLI", "quillon-cli"};
    app.set_version_flag("-V,--version", fmt::format("quillon-cli {} ({})", QUILLON_VERSION, QUILLON_COMMIT));
    std::optional<std::string> config_path;
    app.add_option("-c,--config", config_path, "Path to config file")->option_text("CONFIG");
    app.require_subcommand(1);
    // The config option may also follow the subcommand.
    app.fallthrough();

    std::optional<Command> command;
    const std::pair<const char*, const char*> names[] = {
        {"status", "Connect and show account status"},
        {"positions", "Connect and show open positions"},
        {"orders", "Connect and show pending orders"},
        {"accounts", "Show accounts"},
        {"probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)"},
    };
    for (std::size_t i = 0; i < std::size(names); ++i) {
        app.add_subcommand(names[i].first, names[i].second)->callback([&command, i] {
            command = static_cast<Command>(i);
        });
    }

    if (argc <= 1) {
        std::cerr << app.help();
        return 2;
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
        return usage_error(describe(e, app, argc, argv));
    }
    if (!command) return usage_error("a subcommand is required but one was not provided");

    std::optional<std::filesystem::path> path;
    if (config_path) path = *config_path;
    auto config = Config::load(path);
    if (!config) {
        std::cerr << "Error loading config: " << config.error().to_string() << "\n";
        return 1;
    }

    std::cerr << fmt::format("Connecting to {}...\n", cli::broker_address(*config));
    auto session = cli::connect_broker(*config);
    if (!session) {
        const Error& error = session.error();
        std::cerr << "Connection failed: " << error.to_string() << "\n";
        // The way out of a refused live account is a paper one of the same login, not allow_live.
        if (error.kind() == Error::Kind::LiveAccountGuard && !error.paper_accounts().empty())
            std::cerr << fmt::format(
                "Paper accounts of this login: {}. Choose one with [account] id in the configuration file.\n",
                fmt::join(error.paper_accounts(), ", "));
        return 1;
    }

    int status = 0;
    errno = 0;
    switch (*command) {
        case Command::Status: std::cout << cli::status_report(session->state); break;
        case Command::Positions: std::cout << cli::positions_report(session->state); break;
        case Command::Orders: std::cout << cli::orders_report(session->state); break;
        case Command::Accounts: std::cout << cli::accounts_report(session->state); break;
        case Command::ProbeHistory: status = cli::probe_history(*session, std::cout, std::cerr); break;
    }
    std::cout.flush();
    // A report that did not reach its destination (a full disk, a closed pipe) is a failed run.
    if (!std::cout) {
        std::cerr << "Error writing report: " << (errno != 0 ? std::strerror(errno) : "output error") << "\n";
        return 1;
    }
    return status;
}
