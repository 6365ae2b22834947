// What the tests of `quillon-cli tui` in a terminal share: a private tmux server with one pane (keys
// typed with send-keys, text pasted with paste-buffer, the screen read with capture-pane), the
// simulator started as a process with both example brokers and a request log, and the shell line
// that runs the screen against it. Every wait is bounded.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/support/sim_process.h"
#include "support/temp_files.h"

#ifdef QUILLON_SIM_PATH

namespace quillon::tui_e2e {

using quillon::testing::SimProcess;
using namespace std::chrono_literals;

const std::string kTwsScenario = std::string(QUILLON_SOURCE_DIR) + "/examples/tws.toml";
const std::string kDxScenario = std::string(QUILLON_SOURCE_DIR) + "/examples/dxtrade.toml";

inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Standard output of a shell command.
inline std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buf{};
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        ::pclose(p);
    }
    return out;
}

inline std::string slurp_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A tmux server of its own (tmux -L) with one pane running `command` in a shell; killed at the end.
class TmuxPane {
public:
    TmuxPane(const std::string& command, int width, int height) {
        static std::atomic<int> counter{0};
        socket_ = "quillon-tui-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " " +
             shell_quote(command));
        socket_path_ = output_of("tmux -L " + socket_ + " display-message -p '#{socket_path}' 2>/dev/null");
        while (!socket_path_.empty() && socket_path_.back() == '\n') socket_path_.pop_back();
    }
    ~TmuxPane() {
        tmux("kill-server");
        // tmux leaves the socket file behind.
        std::error_code ignored;
        if (!socket_path_.empty()) std::filesystem::remove(socket_path_, ignored);
    }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    std::string capture() { return output_of("tmux -L " + socket_ + " capture-pane -p 2>/dev/null"); }
    // Types keys as tmux names them ("q", "Tab", "M-1", "!").
    void keys(const std::string& keys) { tmux("send-keys " + keys); }
    // Answers the screen's y/n question: the screen takes only a key pressed once the question has
    // been up for a moment (its type-ahead grace), as a person's would be.
    void answer(const std::string& key) {
        std::this_thread::sleep_for(400ms);
        keys(key);
    }
    // Pastes `text` as a terminal does: between the bracketed paste markers when the program in
    // the pane asked for them, else as plain keys.
    void paste(const std::string& text) {
        tmux("set-buffer -- " + shell_quote(text));
        tmux("paste-buffer -p");
    }
    // What a tmux command on this server prints ("capture-pane -p -e", "list-buffers").
    std::string output(const std::string& args) {
        return output_of("tmux -L " + socket_ + " " + args + " 2>/dev/null");
    }
    // A tmux format about the pane: "#{alternate_on}" is 1 while the alternate screen is on,
    // "#{cursor_flag}" 1 while the cursor is shown.
    std::string format(const std::string& text) {
        std::string out = output_of("tmux -L " + socket_ + " display-message -p " + shell_quote(text) + " 2>/dev/null");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Waits until the screen satisfies `ok` (true) or `limit` passes (false); the last screen is kept.
    bool wait_for(const std::function<bool(const std::string&)>& ok, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            last = capture();
            if (ok(last)) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
    }
    bool wait_for_text(const std::string& text, std::chrono::milliseconds limit = 10s) {
        return wait_for([&](const std::string& screen) { return screen.find(text) != std::string::npos; }, limit);
    }

    std::string last;

    // Any tmux command on this server ("resize-window -x 40").
    void tmux(const std::string& args) { output_of("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1"); }

private:
    std::string socket_;
    std::string socket_path_;
};

// Where the screen's DXtrade login comes from: the environment (with the keyring out of reach), or
// the system keyring of the test's D-Bus session, read again on every connect.
enum class Login { Environment, Keyring };

// The simulator with both example brokers and a request log, and the shell line that runs the
// screen against one of them: it prints a line before, and after it the exit status and whether
// the terminal is back in its usual mode (echo and line editing on).
struct TuiFixture {
    explicit TuiFixture(std::vector<std::string> scenarios = {kTwsScenario, kDxScenario}) {
        std::vector<std::string> args{"--log", log};
        for (const auto& s : scenarios) args.insert(args.end(), {"--scenario", s});
        sim.emplace(dir, args);
    }
    // A new simulator in place of the stopped one (same scenarios and log), with `args` added.
    void restart(const std::vector<std::string>& args) {
        sim.reset();
        std::filesystem::remove(dir + "/ports");
        std::vector<std::string> all{"--scenario", kTwsScenario, "--scenario", kDxScenario, "--log", log};
        all.insert(all.end(), args.begin(), args.end());
        sim.emplace(dir, all);
    }
    // `extra` goes before the [tui] table, `tui_extra` into it.
    std::string command(const std::string& broker, const std::string& extra = "",
                        const std::string& tui_extra = "") const {
        const std::string config = dir + "/" + broker + ".toml";
        std::ofstream out(config);
        out << top_level;
        if (broker == "ibkr")
            out << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"x\"\ngateway_address = \"127.0.0.1:"
                << sim->value("tws") << "\"\n";
        else
            out << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << sim->value("dxtrade_url") << "\"\n";
        out << extra << "[tui]\nrefresh_ms = 50\ndebug_log = \"" << debug_log << "\"\n" << tui_extra;
        out.close();
        const std::string environment = login == Login::Keyring
                                            ? "env "
                                            : "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillon-bus "
                                              "QUILLON_USERNAME=demo-user QUILLON_PASSWORD=demo-pass ";
        // No core file from the tests that end the screen with a crash signal.
        return "ulimit -c 0; trap true INT; echo BEFORE-TUI; " + environment + "sh -c 'echo $$ >" + dir +
               "/tui.pid; exec \"$0\" \"$@\"' " + std::string(QUILLON_CLI_PATH) + " -c " + config + " tui 2>" + dir +
               "/tui.err; echo \"AFTER-TUI status=$?\"; stty -a | tr ' ' '\\n' | grep -x -- '-\\?icanon'; "
               "sleep 60";
    }

    test_support::TempDir temp{"quillon-tui-e2e"};
    std::string dir = temp.path().string();
    std::string log = dir + "/requests.jsonl";
    std::string debug_log = dir + "/debug.log";
    std::string top_level;  // configuration keys before the first table (theme, hotkeys = [])
    Login login = Login::Environment;
    std::optional<SimProcess> sim;
};

// Whether the screen's log (the l overlay, newest first) shows `text` within the wait; the overlay
// is closed again. For lines that later entries push out of the one-line log row.
inline bool logged(TmuxPane& pane, const std::string& text) {
    pane.keys("l");
    const bool shown = pane.wait_for_text("Log, newest first") && pane.wait_for_text(text);
    pane.keys("Escape");
    pane.wait_for([](const std::string& s) { return s.find("Log, newest first") == std::string::npos; });
    return shown;
}

// The line the shell prints after the screen: "icanon" when line editing is back on, "-icanon" not.
inline bool terminal_mode_shown(const std::string& screen) {
    return screen.find("\nicanon") != std::string::npos || screen.find("\n-icanon") != std::string::npos;
}

// Waits until the request log has `part` at least `at_least` times (the simulator writes it as it
// serves); the count then.
inline std::size_t requests_with(const std::string& log, const std::string& part, std::size_t at_least = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (count_of(slurp_file(log), part) < at_least && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    return count_of(slurp_file(log), part);
}

}  // namespace quillon::tui_e2e

#endif
