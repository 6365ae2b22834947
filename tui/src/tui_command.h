// `quillon-cli tui`: connects as the other commands do, then keeps a full-screen view of the
// account live (terminal_screen.h draws view_model.h) until `q`, SIGINT or SIGTERM; the terminal
// is given back on every way out. A lost connection is connected again by itself (reconnect.h)
// unless --no-reconnect; `r` connects again at once.
#pragma once

#include <string>

#include "command_context.h"

namespace quillon::tui {

// kExitDone after `q` or a stop signal; kExitFailed when the connection or the terminal failed at
// start (said on standard error).
struct TuiOptions {
    bool no_reconnect = false;  // a lost connection waits for `r`
};
int run_tui(front::CommandContext& ctx, const TuiOptions& options = {});

// What `tui --help` adds: the keys and the configuration entries the screen reads.
std::string tui_help_footer();

}  // namespace quillon::tui
