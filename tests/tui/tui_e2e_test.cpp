// `quillon-cli tui` as a user sees it: the program runs in a tmux pane (a private server per test)
// against quillon-sim started as a process, keys are typed with send-keys and the screen is read
// with capture-pane. Every wait is bounded.
#include <signal.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "credential_store.h"
#include "shown_text.h"
#include "support/matchers.h"
#include "support/terminal_bytes.h"
#include "tui/support/tui_e2e.h"

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

using namespace tui_e2e;
using namespace std::chrono_literals;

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
    // The market order fills at once (the simulator's fill_market_orders): the position is gone.
    ASSERT_TRUE(pane.wait_for_text("Positions (1)")) << pane.last;
    ASSERT_TRUE(logged(pane, "placed: Submitted (close 100 AAPL)")) << pane.last;
    EXPECT_EQ(pane.last.find("AAPL       LONG"), std::string::npos) << pane.last;
    EXPECT_EQ(requests_with(f.log, R"("message_id":3,)"), 1u) << slurp_file(f.log);

    // A narrow terminal keeps the essential columns rather than cutting rows apart.
    pane.tmux("resize-window -x 48 -y 30");
    ASSERT_TRUE(pane.wait_for_text("Symbol            Qty         Avg        Last")) << pane.last;
    EXPECT_NE(pane.last.find("MSFT              -20      420.50"), std::string::npos) << pane.last;
    // The orders keep their status, the filled close among them, however narrow.
    EXPECT_NE(pane.last.find(" Status"), std::string::npos) << pane.last;
    pane.tmux("resize-window -x 120 -y 30");

    // TWS closes the connection: the screen says so, keeps the last picture and tries again by itself.
    const std::string port = f.sim->value("tws");
    f.sim->stop();
    ASSERT_TRUE(pane.wait_for_text("DISCONNECTED")) << pane.last;
    EXPECT_NE(pane.last.find("MSFT       SHORT"), std::string::npos) << pane.last;
    ASSERT_TRUE(pane.wait_for_text("(attempt 2)")) << pane.last;
    // TWS is back on the same port: the screen connects again without a key, to a live picture.
    f.restart({"--tws-port", port});
    ASSERT_TRUE(f.sim->wait_ready()) << slurp_file(f.dir + "/sim.err");
    ASSERT_TRUE(pane.wait_for_text(" CONNECTED ", 20s)) << pane.last;
    EXPECT_NE(pane.last.find("picture refreshed"), std::string::npos) << pane.last;
    EXPECT_EQ(pane.last.find("[stale]"), std::string::npos) << pane.last;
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
    ASSERT_TRUE(pane.wait_for_text("AAPL       BUY   LIMIT")) << pane.last;
    ASSERT_TRUE(logged(pane, "placed: ACCEPTED (BUY 1 AAPL LIMIT")) << pane.last;
    EXPECT_EQ(requests_with(f.log, R"("target":"/api/orders/single")"), 1u) << slurp_file(f.log).substr(0, 3000);

    // The limit filled at once (the simulator's quote is marketable): the order stays listed
    // among the session's finished ones, with its final status.
    ASSERT_TRUE(pane.wait_for_text("COMPLETED")) << pane.last;

    // The simulator goes away: the screen says so and keeps the last picture, marked stale.
    f.sim->stop();
    ASSERT_TRUE(pane.wait_for_text("DISCONNECTED")) << pane.last;
    EXPECT_NE(pane.last.find("[stale]"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("EURUSD     SHORT"), std::string::npos) << pane.last;
    ASSERT_TRUE(pane.wait_for_text("reconnecting in")) << pane.last;
    // r tries at once, whatever the wait.
    pane.keys("r");
    ASSERT_TRUE(pane.wait_for_text("Reconnect failed")) << pane.last;

    // The terminal is back on the same port: the screen connects again by itself, live again.
    const std::string port = f.sim->value("dxtrade");
    f.restart({"--dxtrade-port", port});
    ASSERT_TRUE(f.sim->wait_ready()) << slurp_file(f.dir + "/sim.err");
    ASSERT_TRUE(pane.wait_for_text(" CONNECTED ", 20s)) << pane.last;
    EXPECT_EQ(pane.last.find("[stale]"), std::string::npos) << pane.last;
    EXPECT_NE(pane.last.find("picture refreshed"), std::string::npos) << pane.last;
    // The order that filled this session is still listed: the new connection's snapshot has only
    // the working ones.
    EXPECT_NE(pane.last.find("COMPLETED"), std::string::npos) << pane.last;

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
    ASSERT_TRUE(pane.wait_for_text("AAPL       BUY   LIMIT")) << pane.last;
    pane.keys("y");  // a second y answers nothing: no second order
    ASSERT_TRUE(logged(pane, "placed: ACCEPTED (BUY 1 AAPL LIMIT")) << pane.last;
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
    ASSERT_TRUE(logged(pane, "placed: ACCEPTED (BUY 1 AAPL LIMIT")) << pane.last;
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
    f.login = Login::Keyring;
    ASSERT_TRUE(f.sim->wait_ready());
    TmuxPane pane(f.command("dxtrade", "[account]\nallow_live = true\n"), 120, 30);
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

// What the screen wrote to the terminal beyond ncurses' own: its cursor moves, attributes, modes
// and character set switches (CSI sequences, ESC ( B, ESC =, ...), carriage returns, backspaces
// and SO/SI taken out, the rest must be text that cannot act on the terminal.
std::string raw_hazard(const std::string& raw) {
    static const std::regex ncurses_own(R"(\x1b(\[[0-9;?]*[ -/]*[@-~]|[()][0-9A-Za-z]|[=>78M])|[\r\b\x0e\x0f])");
    return test_support::terminal_hazard(std::regex_replace(raw, ncurses_own, ""));
}

// The terminal cells before `word` in the screen's line that starts with `start`.
std::size_t cells_before(const std::string& screen, const std::string& start, const std::string& word) {
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(start) && line.find(word) != std::string::npos)
            return display_width(line.substr(0, line.find(word)));
    return std::string::npos;
}

class TuiHostileE2e : public ::testing::Test {};

// The screen against a broker whose every text carries terminal controls (tests/cli/fixtures/
// hostile.toml): the bytes the screen writes hold no OSC, no clear or colour of the broker's, no
// C1, bidi or malformed UTF-8; the pane keeps its title, no clipboard buffer appears and no colour
// the themes do not use shows; a wide-character symbol keeps the columns in line, and names longer
// than a column end in an ellipsis instead of blanking their tables.
TEST_F(TuiHostileE2e, NothingTheBrokerSendsActsOnTheTerminalAndColumnsStayAligned) {
    const std::string hostile = std::string(QUILLON_SOURCE_DIR) + "/tests/cli/fixtures/hostile.toml";
    for (const std::string broker : {"ibkr", "dxtrade"}) {
        SCOPED_TRACE(broker);
        TuiFixture f;
        f.sim.reset();
        f.sim.emplace(f.dir, std::vector<std::string>{"--scenario", hostile});
        ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
        const std::string raw = f.dir + "/raw.out";
        // Wide characters are drawn as such in a UTF-8 locale, as on the user's own terminal.
        TmuxPane pane("export LC_ALL=C.UTF-8; sleep 0.5; " + f.command(broker), 200, 30);
        pane.tmux("set-option -g set-clipboard on");
        pane.tmux("pipe-pane -o " + shell_quote("cat >> " + raw));
        const std::string title = pane.output("display-message -p '#{pane_title}'");
        ASSERT_TRUE(pane.wait_for_text("Orders (3)")) << pane.last << slurp_file(f.dir + "/tui.err");
        ASSERT_TRUE(pane.wait_for_text("Positions (4)")) << pane.last;
        const std::string tables = pane.last;
        if (broker == "ibkr") {
            // The login's accounts, one of them with a title change in its id.
            pane.keys("a");
            ASSERT_TRUE(pane.wait_for_text("DU1\\x1b]0;OWNED-TITLE\\x07\\u202e\\x9b")) << pane.last;
        } else {
            // A limit buy the terminal refuses with a body of bare C1 bytes, malformed UTF-8 and NUL.
            pane.keys("!");
            ASSERT_TRUE(pane.wait_for_text("refused\\x1b]0;OWNED-TITLE\\x07\\x9b[2J\\xff\\xfe")) << pane.last;
        }
        const std::string screen = pane.last;
        const std::string attributes = pane.output("capture-pane -p -e");

        EXPECT_EQ(test_support::terminal_hazard(tables), "") << tables;
        EXPECT_EQ(test_support::terminal_hazard(screen), "") << screen;
        std::set<int> sgr;
        EXPECT_EQ(test_support::terminal_hazard(attributes, &sgr), "") << attributes;
        for (const int broker_only : {5, 35, 47}) EXPECT_EQ(sgr.count(broker_only), 0u) << broker_only << attributes;
        EXPECT_EQ(pane.output("display-message -p '#{pane_title}'"), title);
        EXPECT_EQ(pane.output("list-buffers"), "");
        const std::string written = slurp_file(raw);
        ASSERT_NE(written.find("OWNED-TITLE"), std::string::npos) << "the screen's bytes were recorded";
        EXPECT_EQ(raw_hazard(written), "");
        for (const char* sequence : {"\x1b]", "\x1b[2J", "\x1b[5;35;47m"})
            EXPECT_EQ(written.find(sequence), std::string::npos) << ::testing::PrintToString(sequence);

        // The side column starts in the same cell on every position row, wide and escaped symbols alike.
        const std::size_t side = cells_before(tables, "Symbol ", "Side");
        ASSERT_NE(side, std::string::npos) << tables;
        EXPECT_EQ(cells_before(tables, "AAPL ", "LONG"), side) << tables;
        EXPECT_EQ(cells_before(tables, "\xe6\x97\xa5\xe6\x9c\xac", "SHORT"), side) << tables;
        EXPECT_EQ(cells_before(tables, "EV\\x1b[2J", "LONG"), side) << tables;
        EXPECT_EQ(cells_before(tables, "LONGLONG", " LONG") + 1, side) << tables;  // cut to its "…"
        EXPECT_NE(tables.find("LONGLONGLONGLONGLONGLON\xe2\x80\xa6 BUY"), std::string::npos) << tables;

        // Esc closes the accounts; q, pressed on its own (right after an Esc it would be Alt+q), quits.
        if (broker == "ibkr") {
            pane.keys("Escape");
            ASSERT_TRUE(pane.wait_for([](const std::string& s) { return s.find("Esc closes") == std::string::npos; }))
                << pane.last;
        }
        pane.keys("q");
        ASSERT_TRUE(pane.wait_for_text("AFTER-TUI status=0")) << pane.last;
    }
}

}  // namespace
}  // namespace quillon

#endif
