// The subcommands of quillon-cli as one table: each row's name, description, what it needs before
// it runs (nothing, the loaded configuration, or a connected session), its options and what runs it.
// The parser's subcommands, `--help` and the dispatch in main all come from this table, so a new
// subcommand is one row. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "broker.h"
#include "command_context.h"

namespace quillon::app {

// The options every subcommand takes (before or after its name).
struct GlobalOptions {
    std::optional<std::string> config_path;
    bool json = false;
    std::optional<std::string> account_id;
    std::optional<std::int32_t> client_id;
};

// What main prepares before a row runs.
enum class Stage {
    NoConfig,  // nothing: the row reads the configuration itself if at all
    Config,    // the configuration, loaded with the run's overrides (the row connects itself)
    Session,   // a connected session; the row writes its report to `out`
};

// What a row runs with; `ctx` is set from the Config stage on, `session` in the Session stage.
struct Invocation {
    const GlobalOptions& globals;
    std::ostream& out;
    std::ostream& err;
    // Loads the configuration with the run's overrides; prints the error and returns empty on failure.
    std::function<std::optional<front::CommandContext>()> load_context;
    front::CommandContext* ctx = nullptr;
    BrokerSession* session = nullptr;
};

struct Subcommand {
    std::string name;
    std::string description;
    Stage stage = Stage::Config;
    // Declares the row's options on its parser, bound to the row's own options.
    std::function<void(CLI::App&)> declare;
    // Runs the subcommand once the parse succeeded; returns the exit status.
    std::function<int(Invocation&)> run;
    // Text its --help shows above the exit statuses, when it has more to say.
    std::string footer;
};

// "error: MESSAGE" and the usage lines on `err`; returns the usage exit status.
int usage_error(std::ostream& err, const std::string& message);

// Every subcommand, in the order `--help` lists them.
std::vector<Subcommand> subcommand_table();

}  // namespace quillon::app
