// `quillon-cli tui` as a user sees it: the program runs in a tmux pane (a private server per test)
// against quillon-sim started as a process, keys are typed with send-keys and the screen is read
// with capture-pane. Every wait is bounded.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/support/sim_process.h"
#include "credential_store.h"
#include "support/matchers.h"
#include "support/temp_files.h"

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

using testing::SimProcess;
using namespace std::chrono_literals;

const std::string kTwsScenario = std::string(QUILLON_SOURCE_DIR) + "/examples/tws.toml";
const std::string kDxScenario = std::string(QUILLON_SOURCE_DIR) + "/examples/dxtrade.toml";

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Standard output of a shell command.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buf{};
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        ::pclose(p);
    }
    return out;
}

std::string slurp_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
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
    TuiFixture() {
        sim.emplace(dir, std::vector<std::string>{"--scenario", kTwsScenario, "--scenario", kDxScenario, "--log", log});
    }
    // A new simulator in place of the stopped one (same scenarios and log), with `args` added.
    void restart(const std::vector<std::string>& args) {
        sim.reset();
        std::filesystem::remove(dir + "/ports");
        std::vector<std::string> all{"--scenario", kTwsScenario, "--scenario", kDxScenario, "--log", log};
        all.insert(all.end(), args.begin(), args.end());
        sim.emplace(dir, all);
    }
    std::string command(const std::string& broker, const std::string& extra = "",
                        Login login = Login::Environment) const {
        const std::string config = dir + "/" + broker + ".toml";
        std::ofstream out(config);
        if (broker == "ibkr")
            out << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"x\"\ngateway_address = \"127.0.0.1:"
                << sim->value("tws") << "\"\n";
        else
            out << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << sim->value("dxtrade_url") << "\"\n";
        out << extra << "[tui]\nrefresh_ms = 50\ndebug_log = \"" << dir << "/debug.log\"\n";
        out.close();
        const std::string environment = login == Login::Keyring
                                            ? "env "
                                            : "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillon-bus "
                                              "QUILLON_USERNAME=demo-user QUILLON_PASSWORD=demo-pass ";
        return "trap true INT; echo BEFORE-TUI; " + environment + "sh -c 'echo $$ >" + dir +
               "/tui.pid; exec \"$0\" \"$@\"' " + std::string(QUILLON_CLI_PATH) + " -c " + config + " tui 2>" + dir +
               "/tui.err; echo \"AFTER-TUI status=$?\"; stty -a | tr ' ' '\\n' | grep -x -- '-\\?icanon'; "
               "sleep 60";
    }

    test_support::TempDir temp{"quillon-tui-e2e"};
    std::string dir = temp.path().string();
    std::string log = dir + "/requests.jsonl";
    std::optional<SimProcess> sim;
};

// The line the shell prints after the screen: "icanon" when line editing is back on, "-icanon" not.
bool terminal_mode_shown(const std::string& screen) {
    return screen.find("\nicanon") != std::string::npos || screen.find("\n-icanon") != std::string::npos;
}

// Waits until the request log has `part` at least `at_least` times (the simulator writes it as it
// serves); the count then.
std::size_t requests_with(const std::string& log, const std::string& part, std::size_t at_least = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (count_of(slurp_file(log), part) < at_least && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    return count_of(slurp_file(log), part);
}

class TuiTwsE2e : public ::testing::Test {};
class TuiDxtradeE2e : public ::testing::Test {};
class TuiDxtradeKeyring : public ::testing::Test {};

TEST_F(TuiTwsE2e, ShowsTheAccountClosesByHotkeyAndQuitsCleanly) {
    TuiFixture f;
    ASSERT_TRUE(f.sim->wait_ready());
    TmuxPane pane(f.command("ibkr"), 120, 30);
    ASSERT_TRUE(pane.wait_for_text("Orders (")) << pane.last << slurp_file(f.dir + "/tui.err");
    ASSERT_TRUE(pane.wait_for_text("MSFT")) << pane.last;
    EXPECT_NE(pane.last.find("DU1234567 PAPER"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("AAPL       LONG         100"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("185.50"), std::string::npos) << pane.last;  // the open order's price
    EXPECT_EQ(pane.last.find("BEFORE-TUI"), std::string::npos) << "the screen is not drawn over the shell";

    // Shift+X on the selected position (AAPL, 100 long): TWS closes by an opposite market order.
    pane.keys("X");
    ASSERT_TRUE(pane.wait_for_text("placed: Submitted (close 100 AAPL)")) << pane.last;
    // The market order fills at once (the simulator's fill_market_orders): the position is gone.
    ASSERT_TRUE(pane.wait_for_text("Positions (1)")) << pane.last;
    EXPECT_EQ(pane.last.find("AAPL       LONG"), std::string::npos) << pane.last;
    EXPECT_EQ(requests_with(f.log, R"("message_id":3,)"), 1u) << slurp_file(f.log);

    // A narrow terminal keeps the essential columns rather than cutting rows apart.
    pane.tmux("resize-window -x 48 -y 30");
    ASSERT_TRUE(pane.wait_for_text("Symbol            Qty         Avg        Last")) << pane.last;
    EXPECT_NE(pane.last.find("MSFT              -20      420.50"), std::string::npos) << pane.last;
    pane.tmux("resize-window -x 120 -y 30");

    // TWS closes the connection: the screen says so and keeps the last picture.
    f.sim->stop();
    ASSERT_TRUE(pane.wait_for_text("DISCONNECTED")) << pane.last;
    EXPECT_NE(pane.last.find("Connection lost"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("MSFT       SHORT"), std::string::npos) << pane.last;

    pane.keys("q");
    ASSERT_TRUE(pane.wait_for_text("AFTER-TUI status=0")) << pane.last;
    ASSERT_TRUE(pane.wait_for(terminal_mode_shown)) << pane.last;
    EXPECT_NE(pane.last.find("BEFORE-TUI"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("\nicanon"), std::string::npos) << pane.last;
    EXPECT_EQ(pane.last.find("Positions ("), std::string::npos) << pane.last;
}

TEST_F(TuiDxtradeE2e, QuotesMoveHotkeyOrdersAndALostConnectionShows) {
    TuiFixture f;
    ASSERT_TRUE(f.sim->wait_ready());
    TmuxPane pane(f.command("dxtrade"), 120, 30);
    ASSERT_TRUE(pane.wait_for_text("Watchlist (")) << pane.last << slurp_file(f.dir + "/tui.err");
    EXPECT_NE(pane.last.find("ACC-PAPER-1 PAPER USD"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("Equity 25000.50"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("EURUSD     SHORT     -10000"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("MSFT       BUY   LIMIT"), std::string::npos) << pane.last;

    // The quotes tick: AAPL's watchlist row changes on its own.
    auto watch_row = [](const std::string& screen) {
        const auto list = screen.find("Watchlist (");
        const auto at = screen.find("\nAAPL ", list);
        return at == std::string::npos ? std::string() : screen.substr(at, screen.find('\n', at + 1) - at);
    };
    ASSERT_TRUE(pane.wait_for([&](const std::string& s) { return !watch_row(s).empty(); })) << pane.last;
    const std::string first = watch_row(pane.last);
    EXPECT_TRUE(pane.wait_for([&](const std::string& s) { return watch_row(s) != first && !watch_row(s).empty(); }))
        << first << "\n"
        << pane.last;

    // Shift+! on AAPL: a limit buy of 1 at the ask, sent once, then listed.
    pane.keys("!");
    ASSERT_TRUE(pane.wait_for_text("placed: ACCEPTED (BUY 1 AAPL LIMIT")) << pane.last;
    ASSERT_TRUE(pane.wait_for_text("AAPL       BUY   LIMIT")) << pane.last;
    EXPECT_EQ(requests_with(f.log, R"("target":"/api/orders/single")"), 1u) << slurp_file(f.log).substr(0, 3000);

    // The simulator goes away: the screen says so and keeps the last picture, marked stale.
    f.sim->stop();
    ASSERT_TRUE(pane.wait_for_text("DISCONNECTED")) << pane.last;
    EXPECT_NE(pane.last.find("Connection lost"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("[stale]"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("EURUSD     SHORT"), std::string::npos) << pane.last;
    pane.keys("r");
    ASSERT_TRUE(pane.wait_for_text("Reconnect failed")) << pane.last;

    // The terminal is back on the same port: r connects again and the picture is live.
    const std::string port = f.sim->value("dxtrade");
    f.restart({"--dxtrade-port", port});
    ASSERT_TRUE(f.sim->wait_ready()) << slurp_file(f.dir + "/sim.err");
    pane.keys("r");
    ASSERT_TRUE(pane.wait_for_text(" CONNECTED ")) << pane.last;
    EXPECT_EQ(pane.last.find("[stale]"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("Connected"), std::string::npos) << pane.last;

    // Ctrl-C (SIGINT) ends the screen as q does.
    pane.keys("C-c");
    ASSERT_TRUE(pane.wait_for_text("AFTER-TUI status=0")) << pane.last;
    ASSERT_TRUE(pane.wait_for(terminal_mode_shown)) << pane.last;
    EXPECT_NE(pane.last.find("\nicanon"), std::string::npos) << pane.last;
}

TEST_F(TuiDxtradeE2e, LiveAccountAsksBeforeEveryOrderAndSendsOnlyOnYesThenSwitchesToPaper) {
    TuiFixture f;
    ASSERT_TRUE(f.sim->wait_ready());
    TmuxPane pane(f.command("dxtrade", "[account]\nid = \"ACC-LIVE-2\"\nallow_live = true\n"), 120, 30);
    ASSERT_TRUE(pane.wait_for_text("ACC-LIVE-2 LIVE")) << pane.last << slurp_file(f.dir + "/tui.err");
    // The live account holds nothing: a symbol found with / goes on the watchlist to trade it.
    pane.keys("/ A A P L Enter");
    ASSERT_TRUE(pane.wait_for_text("Enter adds to the watchlist")) << pane.last;
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for_text("AAPL added to the watchlist")) << pane.last;
    ASSERT_TRUE(pane.wait_for([](const std::string& s) { return s.find("\nAAPL            1") != std::string::npos; }))
        << pane.last;

    pane.keys("!");
    ASSERT_TRUE(pane.wait_for_text("LIVE order: send BUY 1 AAPL LIMIT")) << pane.last;
    EXPECT_NE(pane.last.find("on ACC-LIVE-2? y/n"), std::string::npos) << pane.last;
    pane.keys("n");
    ASSERT_TRUE(pane.wait_for_text("Not confirmed: BUY 1 AAPL LIMIT")) << pane.last;
    pane.keys("!");
    ASSERT_TRUE(pane.wait_for_text("LIVE order: send BUY 1 AAPL LIMIT")) << pane.last;
    pane.keys("y");
    ASSERT_TRUE(pane.wait_for_text("placed: ACCEPTED (BUY 1 AAPL LIMIT")) << pane.last;
    pane.keys("y");  // a second y answers nothing: no second order
    EXPECT_EQ(requests_with(f.log, R"("target":"/api/orders/single")"), 1u);

    // a: the login's accounts; Enter on the paper one switches there, and its hotkeys ask nothing.
    pane.keys("a");
    ASSERT_TRUE(pane.wait_for_text("Accounts (Enter switches")) << pane.last;
    EXPECT_NE(pane.last.find("ACC-PAPER-1      PAPER"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("* ACC-LIVE-2       LIVE"), std::string::npos) << pane.last;
    pane.keys("k Enter");
    ASSERT_TRUE(pane.wait_for_text("ACC-PAPER-1 PAPER USD")) << pane.last;
    ASSERT_TRUE(pane.wait_for_text("EURUSD     SHORT     -10000")) << pane.last;
    EXPECT_EQ(requests_with(f.log, R"("target":"/api/accounts/switch?accountId=ACC-PAPER-1")"), 1u);
    ASSERT_TRUE(pane.wait_for_text("Switched to ACC-PAPER-1")) << pane.last;
    pane.keys("!");
    EXPECT_EQ(requests_with(f.log, R"("target":"/api/orders/single")", 2), 2u);
    ASSERT_TRUE(pane.wait_for_text("placed: ACCEPTED (BUY 1 AAPL LIMIT")) << pane.last;
    EXPECT_EQ(pane.last.find("y/n"), std::string::npos) << pane.last;
    // SIGTERM ends the screen and gives the terminal back.
    const pid_t pid = std::stoi(slurp_file(f.dir + "/tui.pid"));
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(pane.wait_for_text("AFTER-TUI status=0")) << pane.last;
    ASSERT_TRUE(pane.wait_for(terminal_mode_shown)) << pane.last;
    EXPECT_NE(pane.last.find("\nicanon"), std::string::npos) << pane.last;
}

// Each switch connects afresh (new push connections, their resolver and stream threads, the keyring
// read again): under ThreadSanitizer this is where ld.so's release of finished threads' TLS in the
// DXtrade module shows (tests/sanitizers/tsan.supp says why it is no race), and the run must still
// end with status 0.
TEST_F(TuiDxtradeKeyring, SwitchingAccountsOverAndOverWithTheKeyringLogin) {
    ASSERT_THAT(system_credential_store()->set_secret("username", "demo-user"), test_support::IsOk());
    ASSERT_THAT(system_credential_store()->set_secret("password", "demo-pass"), test_support::IsOk());
    TuiFixture f;
    ASSERT_TRUE(f.sim->wait_ready());
    TmuxPane pane(f.command("dxtrade", "[account]\nallow_live = true\n", Login::Keyring), 120, 30);
    ASSERT_TRUE(pane.wait_for_text("ACC-PAPER-1 PAPER USD")) << pane.last << slurp_file(f.dir + "/tui.err");
    const std::pair<const char*, const char*> switches[] = {{"j Enter", "ACC-LIVE-2 LIVE"},
                                                            {"k Enter", "ACC-PAPER-1 PAPER USD"}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& [keys, header] : switches) {
            SCOPED_TRACE(std::string(header) + " in round " + std::to_string(round));
            pane.keys("a");
            ASSERT_TRUE(pane.wait_for_text("Accounts (Enter switches")) << pane.last;
            pane.keys(keys);
            ASSERT_TRUE(pane.wait_for_text(header)) << pane.last;
        }
    }
    EXPECT_EQ(requests_with(f.log, R"("target":"/api/auth/login")", 7), 7u) << "one login per connect";
    pane.keys("q");
    ASSERT_TRUE(pane.wait_for_text("AFTER-TUI status=")) << pane.last;
    EXPECT_NE(pane.last.find("AFTER-TUI status=0"), std::string::npos)
        << pane.last << slurp_file(f.dir + "/tui.err") << slurp_file(f.dir + "/debug.log");
}

TEST_F(TuiTwsE2e, NamesConfigurationProblemsAndNeedsATerminal) {
    TuiFixture f;
    ASSERT_TRUE(f.sim->wait_ready());
    const std::string config = f.dir + "/odd.toml";
    std::ofstream(config) << "theme = \"neon\"\n[broker]\nbroker_type = \"ibkr\"\nbase_url = \"x\"\n"
                          << "gateway_address = \"127.0.0.1:" << f.sim->value("tws") << "\"\n"
                          << "[[hotkeys]]\nkey = \"Hyper+1\"\naction = \"limit_buy\"\nquantity = 1.0\n"
                          << "[[hotkeys]]\nkey = \"Alt+9\"\naction = \"buy_the_dip\"\n";
    const auto run = testing::run_cli({"-c", config, "tui"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "hotkey \"Hyper+1\": unknown key; ignored\n"
              "hotkey \"Alt+9\": unknown action \"buy_the_dip\"; ignored\n"
              "Unknown theme \"neon\": using \"dark\" (dark, light or mono)\n"
              "tui needs a terminal on standard input and output\n");
    EXPECT_EQ(requests_with(f.log, "\"tws\""), 0u) << "nothing connected";

    // A terminal of a type nobody knows: said, with the way out, instead of ending silently.
    TmuxPane pane("TERM=nosuchterm " + std::string(QUILLON_CLI_PATH) + " -c " + config + " tui 2>" + f.dir +
                      "/term.err; echo \"AFTER-TUI status=$?\"; sleep 60",
                  80, 24);
    ASSERT_TRUE(pane.wait_for_text("AFTER-TUI status=1")) << pane.last;
    EXPECT_NE(slurp_file(f.dir + "/term.err")
                  .find("tui: the terminal cannot be used (TERM=nosuchterm): set TERM to the terminal's type"),
              std::string::npos)
        << slurp_file(f.dir + "/term.err");
}

}  // namespace
}  // namespace quillon

#endif
