// Starting the adapters' worker threads. A worker that cannot be created leaves the session
// without its events or replies, and nothing sensible remains: the process says which adapter and
// which thread, then aborts. Any thread may call these.
#pragma once

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "diag.h"

namespace quillon {

namespace detail {
// Returns what `start` returns (a thread it created); when it throws std::system_error, writes
// "[<tag>] fatal: cannot start the <name> thread: <what>" to standard error and aborts.
template <class Start>
std::thread start_or_abort(const char* tag, const char* name, Start&& start) {
    try {
        return std::forward<Start>(start)();
    } catch (const std::system_error& e) {
        diag::line(tag, std::string("fatal: cannot start the ") + name + " thread: " + e.what());
        std::abort();
    }
}
}  // namespace detail

// Runs `body` on a new thread of the adapter named by `tag` ("ibkr", "dxtrade"); aborts as
// detail::start_or_abort does when the thread cannot be created.
template <class F>
std::thread spawn_or_abort(const char* tag, const char* name, F&& body) {
    return detail::start_or_abort(tag, name, [&body] { return std::thread(std::forward<F>(body)); });
}

}  // namespace quillon
