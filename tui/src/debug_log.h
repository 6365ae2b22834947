// The file `[tui] debug_log` names, opened to receive the diagnostic lines while the screen is up.
// The lines name accounts and orders, so only a regular file of the user's own is written, never
// one reached through a symbolic link (another user's link in a shared folder could point it
// anywhere), and a new one is readable by its owner only. Plain POSIX calls; one thread.
#pragma once

#include <string>

#include "result.h"

namespace quillon::tui {

// Opens `path` for appending and returns its descriptor, which the caller closes. "~/" at the start
// is the home folder ($HOME); a missing folder on the way is made (0700), a missing file created
// (0600). Error::Config "[tui] debug_log \"PATH\" is a symbolic link" (or "is not a regular file",
// "belongs to another user (uid N)", "cannot be opened: <the system's reason>").
Result<int> open_debug_log(const std::string& path);

}  // namespace quillon::tui
