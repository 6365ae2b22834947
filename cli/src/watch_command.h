// watch: connects, asks for quotes of the symbols held or ordered, and prints a line for each event
// that changes what it shows (event_text, or event_json with --json; see watch_lines.h) until
// stopped (SIGINT/SIGTERM) or the time is up. When the connection is lost (the stream ends, or a
// notice declares it dead) it connects again by itself (reconnect.h), saying each step on standard
// error, and prints what the new picture differs in; with --no-reconnect, or when connecting again
// is refused, it ends with exit 1.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "command_context.h"

namespace quillon::cli {

struct WatchOptions {
    std::optional<double> for_seconds;
    bool no_reconnect = false;  // end at a lost connection instead of connecting again
};

int run_watch(front::CommandContext& ctx, const WatchOptions& options);

// The symbols of the state's positions and orders, each once, in the order first met.
std::vector<std::string> watched_symbols(const AppState& state);

}  // namespace quillon::cli
