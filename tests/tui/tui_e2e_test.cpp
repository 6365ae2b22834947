// `quillon-cli tui` as a user sees it: the program runs in a tmux pane (a private server per test)
// against quillon-sim started as a process, keys are typed with send-keys and the screen is read
// with capture-pane. Every wait is bounded.
#include <signal.h>

#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tui/support/tui_e2e.h"

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

using namespace tui_e2e;
using namespace std::chrono_literals;

class TuiTwsE2e : public ::testing::Test {};
class TuiDxtradeE2e : public ::testing::Test {};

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

    // Pasted, "Xylophone" is text: on this paper account its X would close the position at once.
    pane.paste("Xylophone");
    ASSERT_TRUE(pane.wait_for_text("Pasted text ignored (9 characters)")) << pane.last;
    // An escape sequence no terminal description names (Ctrl+Alt+Shift+Right): its last letter,
    // C, is not Shift+C (close half).
    std::this_thread::sleep_for(300ms);
    pane.tmux("send-keys -l " + shell_quote("\x1b[1;8C"));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(count_of(slurp_file(f.log), R"("message_id":3,)"), 0u) << "no placeOrder";
    EXPECT_EQ(count_of(slurp_file(f.log), R"("message_id":9,)"), 0u) << "no contract lookup for a close";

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
    // The orders keep their status, the filled close among them, however narrow.
    EXPECT_NE(pane.last.find(" Status"), std::string::npos) << pane.last;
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
    pane.answer("n");
    ASSERT_TRUE(pane.wait_for_text("Not confirmed: BUY 1 AAPL LIMIT")) << pane.last;
    pane.keys("!");
    ASSERT_TRUE(pane.wait_for_text("LIVE order: send BUY 1 AAPL LIMIT")) << pane.last;
    pane.answer("y");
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

    // A terminal of a type nobody knows, or one without cursor addressing: said, with the way out,
    // before anything is connected, instead of a silent end or a garbled screen.
    const struct {
        const char* term;
        const char* said;
    } terms[] = {
        {"nosuchterm", "TERM=nosuchterm is not a terminal type this system knows: "},
        {"dumb", "TERM=dumb cannot show the screen: "},
    };
    for (const auto& t : terms) {
        TmuxPane pane("TERM=" + std::string(t.term) + " " + std::string(QUILLON_CLI_PATH) + " -c " + config +
                          " tui 2>" + f.dir + "/term.err; echo \"AFTER-TUI status=$?\"; sleep 60",
                      80, 24);
        ASSERT_TRUE(pane.wait_for_text("AFTER-TUI status=1")) << pane.last;
        const std::string err = slurp_file(f.dir + "/term.err");
        EXPECT_NE(err.find(std::string(t.said) +
                           "run with TERM=xterm-256color (or another terminal type with cursor addressing)\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(pane.format("#{alternate_on}"), "0") << t.term;
    }
    EXPECT_EQ(requests_with(f.log, "\"tws\""), 0u) << "nothing connected";
}

}  // namespace
}  // namespace quillon

#endif
