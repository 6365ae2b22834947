// The terminal side of quillon-cli: whether standard input and error are terminals, the
// self-erasing progress line, reading an answer or a password (without echo, the terminal restored
// on every path, Ctrl-C included), and the stop request that SIGINT and SIGTERM make for the
// commands that run until stopped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "diag.h"

namespace quillon::front {

// Standard input, output or error closed when the program starts (`>&-`) are taken by /dev/null
// opened read-only, before anything else opens a file or a socket: otherwise the first socket gets
// the number, and a report or a diagnostic line would be written into the broker connection.
// Writing to a standard stream taken this way fails (EBADF), so a report still says it was not written.
void reserve_standard_descriptors();

bool stdin_is_terminal();
bool stderr_is_terminal();

// Draws diag::progress texts on standard error as one line that erases itself, when standard error
// is a terminal; otherwise sets no sink, so nothing of the progress is written. diag::progress("")
// takes the line away once a step is over.
void install_progress_line();

// One line from standard input without its line end; empty when input ended before any character.
std::optional<std::string> read_stdin_line();

// One line of standard input holding a secret, without its line end; empty when input ended before
// any character. Read byte by byte from the descriptor, so no stdio buffer keeps a copy and nothing
// past the line is taken; the line is in a heap buffer (secret_memory.h) for the caller to wipe.
std::optional<std::string> read_secret_line();

// Asks `prompt` on standard error and reads one line from the terminal without echoing it, as
// read_secret_line does. The terminal's settings come back on return and on SIGINT/SIGTERM (which
// then end the process as they would have). Empty when input ended.
std::optional<std::string> read_secret(std::string_view prompt);

// SIGINT and SIGTERM set a flag instead of ending the process (nothing else is done in the handler,
// so no line is cut in half); with `hangup_and_quit` SIGHUP and SIGQUIT do too (the screen, which
// must give the terminal back however it is ended). Call once, before the loop that checks stop_requested().
void catch_stop_signals(bool hangup_and_quit = false);
bool stop_requested();

}  // namespace quillon::front
