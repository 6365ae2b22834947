// watch: connects, asks for quotes of the symbols held or ordered, and prints one line per event
// (event_text, or event_json with --json) until stopped (SIGINT/SIGTERM), the time is up, or the
// broker's stream ends (exit 1).
#pragma once

#include <optional>

#include "command_context.h"

namespace quillon::cli {

int run_watch(front::CommandContext& ctx, std::optional<double> for_seconds);

// The symbols of the state's positions and orders, each once, in the order first met.
std::vector<std::string> watched_symbols(const AppState& state);

}  // namespace quillon::cli
