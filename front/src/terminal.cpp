#include "terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "diag.h"
#include "secret_memory.h"

namespace quillon::front {

namespace {

volatile std::sig_atomic_t stop_flag = 0;

void on_stop_signal(int) { stop_flag = 1; }

void write_progress(std::string_view text) {
    std::string line = "\r\x1b[K";
    line.append(text);
    // One write, so the erasing and the new text never come apart; a failure has nowhere to go.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

// The terminal's settings while a secret is read without echo, for the signal handler.
struct termios saved_terminal;
volatile std::sig_atomic_t terminal_saved = 0;

void restore_terminal_and_die(int signal_number) {
    if (terminal_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, "\n", 1);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void reserve_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: `fd` itself, since the ones below it are open by now.
        const int opened = ::open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void install_progress_line() {
    if (!stderr_is_terminal()) return;
    diag::set_progress_sink(&write_progress);
}

std::optional<std::string> read_stdin_line() {
    std::string line;
    if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> read_secret_line() {
    std::string line = secret_copy({});
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        // Grows by hand, so the buffer it leaves is wiped rather than freed with the text in it.
        if (line.size() == line.capacity()) {
            std::string bigger;
            bigger.reserve(2 * line.capacity());
            bigger.assign(line);
            wipe(line);
            line = std::move(bigger);
        }
        line.push_back(c);
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> read_secret(std::string_view prompt) {
    std::cerr << prompt;
    std::cerr.flush();
    struct termios current;
    const bool terminal = ::tcgetattr(STDIN_FILENO, &current) == 0;
    struct sigaction restore_action = {}, old_int = {}, old_term = {};
    if (terminal) {
        saved_terminal = current;
        terminal_saved = 1;
        restore_action.sa_handler = &restore_terminal_and_die;
        sigemptyset(&restore_action.sa_mask);
        ::sigaction(SIGINT, &restore_action, &old_int);
        ::sigaction(SIGTERM, &restore_action, &old_term);
        struct termios silent = current;
        silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
        silent.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    auto line = read_secret_line();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
        terminal_saved = 0;
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGTERM, &old_term, nullptr);
    }
    return line;
}

void catch_stop_signals(bool hangup_and_quit) {
    struct sigaction action = {};
    action.sa_handler = &on_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns early, and the loop sees the flag.
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    if (!hangup_and_quit) return;
    ::sigaction(SIGHUP, &action, nullptr);
    ::sigaction(SIGQUIT, &action, nullptr);
}

bool stop_requested() { return stop_flag != 0; }

}  // namespace quillon::front
