// What cannot be turned against the user at the screen, tried in a real terminal (tmux) against
// quillon-sim: pasted text and keys typed ahead never answer a live question, a question left
// unanswered is withdrawn, hotkeys cannot take y or n, every signal that ends the screen gives the
// terminal back, and the debug log goes only to a file of the user's own.
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tui/support/tui_e2e.h"

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

using namespace tui_e2e;
using namespace std::chrono_literals;

const std::string kClose = R"("target":"/api/positions/close")";
const std::string kPlace = R"("target":"/api/orders/single")";

// The example web terminal with its paper account made a live one (ACC-LIVE-1, AAPL 100 long), so a
// close on it asks first.
std::string live_scenario(const std::string& dir) {
    std::string text = slurp_file(kDxScenario);
    for (std::size_t at; (at = text.find("ACC-PAPER-1")) != std::string::npos;) text.replace(at, 11, "ACC-LIVE-1");
    const auto paper = text.find("paper_money = true");
    text.replace(paper, 18, "paper_money = false");
    const std::string path = dir + "/live.toml";
    std::ofstream(path) << text;
    return path;
}

std::size_t requests_now(const std::string& log, const std::string& part) { return count_of(slurp_file(log), part); }

// `key` pressed `times` times in one go, as a key held down sends it.
std::string held(const std::string& key, int times) {
    std::string keys;
    for (int i = 0; i < times; ++i) keys += (i ? " " : "") + key;
    return keys;
}

class TuiKeysE2e : public ::testing::Test {};

TEST_F(TuiKeysE2e, PastedAndTypedAheadKeysNeverAnswerALiveQuestion) {
    test_support::TempDir scenario_dir{"quillon-tui-live"};
    TuiFixture f({live_scenario(scenario_dir.path().string())});
    ASSERT_TRUE(f.sim->wait_ready()) << slurp_file(f.dir + "/sim.err");
    // y bound as a hotkey would answer its own question: it is refused at start.
    TmuxPane pane(f.command("dxtrade",
                            "[account]\nallow_live = true\n[[hotkeys]]\nkey = \"y\"\naction = \"limit_buy\"\n"
                            "quantity = 1.0\n[[hotkeys]]\nkey = \"Shift+X\"\naction = \"close_position\"\n"
                            "[[hotkeys]]\nkey = \"Shift+!\"\naction = \"limit_buy\"\nquantity = 1.0\n",
                            "confirm_timeout_s = 3\n"),
                  120, 30);
    ASSERT_TRUE(pane.wait_for_text("AAPL       LONG         100")) << pane.last << slurp_file(f.dir + "/tui.err");
    EXPECT_NE(pane.last.find("ACC-LIVE-1 LIVE"), std::string::npos) << pane.last;
    EXPECT_EQ(
        slurp_file(f.dir + "/tui.err").rfind("hotkey \"y\": the key is taken by the screen; ignored\nConnecting", 0),
        0u)
        << slurp_file(f.dir + "/tui.err");

    // "Xylophone" pasted: X would close the position and y confirm it. The paste is text, not keys.
    pane.paste("Xylophone");
    ASSERT_TRUE(pane.wait_for_text("Pasted text ignored (9 characters)")) << pane.last;
    EXPECT_EQ(pane.last.find("y/n"), std::string::npos) << pane.last;
    EXPECT_EQ(pane.last.find("Log, newest first"), std::string::npos) << "the l in it opened nothing";

    // X and y typed in one go (a moment after the paste, whose tail is dropped too): the y was on
    // its way before the question showed, so it answers nothing, and the question left unanswered
    // is withdrawn.
    std::this_thread::sleep_for(400ms);
    pane.keys("X y");
    ASSERT_TRUE(pane.wait_for_text("LIVE request: send close 100 AAPL on ACC-LIVE-1? y/n")) << pane.last;
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(pane.wait_for_text("y/n")) << pane.last;
    ASSERT_TRUE(pane.wait_for_text("Not confirmed: close 100 AAPL was not sent (no answer within 3 s)", 8s))
        << pane.last;
    EXPECT_EQ(pane.last.find("? y/n"), std::string::npos) << pane.last;
    EXPECT_EQ(requests_now(f.log, kClose), 0u) << slurp_file(f.log).substr(0, 2000);

    // Held down: y is no hotkey, so 21 of it do nothing; 21 of Shift+! ask once, and the presses
    // after the first answer nothing.
    pane.keys(held("y", 21));
    pane.keys(held("!", 21));
    ASSERT_TRUE(pane.wait_for_text("LIVE order: send BUY 1 AAPL LIMIT")) << pane.last;
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(pane.wait_for_text("LIVE order: send BUY 1 AAPL LIMIT")) << "the other presses answered nothing";
    pane.answer("n");
    ASSERT_TRUE(pane.wait_for_text("Not confirmed: BUY 1 AAPL LIMIT")) << pane.last;
    EXPECT_EQ(requests_now(f.log, kPlace), 0u);

    // A y typed once the question is up sends, once.
    pane.keys("X");
    ASSERT_TRUE(pane.wait_for_text("LIVE request: send close 100 AAPL")) << pane.last;
    pane.answer("y");
    ASSERT_TRUE(pane.wait_for_text("Positions (1)")) << pane.last;
    EXPECT_EQ(requests_with(f.log, kClose), 1u);
    pane.keys("q");
    ASSERT_TRUE(pane.wait_for_text("AFTER-TUI status=0")) << pane.last;
}

TEST_F(TuiKeysE2e, EverySignalThatEndsTheScreenGivesTheTerminalBack) {
    // HUP (the terminal window closed) and QUIT end it as q does; a crash gives the terminal back and
    // then ends the process as the signal would (the shell's 128 + signal).
    const struct {
        int signal;
        const char* status;
    } cases[] = {
        {SIGHUP, "AFTER-TUI status=0"},
        {SIGQUIT, "AFTER-TUI status=0"},
        {SIGSEGV, "AFTER-TUI status=139"},
        {SIGABRT, "AFTER-TUI status=134"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        TuiFixture f;
        ASSERT_TRUE(f.sim->wait_ready());
        TmuxPane pane(f.command("dxtrade"), 100, 30);
        ASSERT_TRUE(pane.wait_for_text("Watchlist (")) << pane.last << slurp_file(f.dir + "/tui.err");
        EXPECT_EQ(pane.format("#{alternate_on} #{cursor_flag}"), "1 0");
        const pid_t pid = std::stoi(slurp_file(f.dir + "/tui.pid"));
        ASSERT_GT(pid, 0);
        ::kill(pid, c.signal);
        ASSERT_TRUE(pane.wait_for_text(c.status)) << pane.last;
        ASSERT_TRUE(pane.wait_for(terminal_mode_shown)) << pane.last;
        EXPECT_NE(pane.last.find("\nicanon"), std::string::npos) << pane.last;  // line editing back on
        EXPECT_NE(pane.last.find("BEFORE-TUI"), std::string::npos) << "the shell's own screen is back";
        EXPECT_EQ(pane.format("#{alternate_on} #{cursor_flag}"), "0 1");
        // Bracketed paste is off again: a paste reaches the shell as plain text, without markers.
        pane.paste("Xylophone");
        ASSERT_TRUE(pane.wait_for_text("Xylophone")) << pane.last;
        EXPECT_EQ(pane.last.find("200~"), std::string::npos) << pane.last;
    }
}

TEST_F(TuiKeysE2e, StartProblemsStayInTheScreensLogAndTheDebugLogIsTheUsersOwn) {
    TuiFixture f;
    ASSERT_TRUE(f.sim->wait_ready());
    // A debug log that is a link to a file elsewhere is refused, not followed.
    const std::string elsewhere = f.dir + "/elsewhere.txt";
    std::ofstream(elsewhere) << "";
    f.debug_log = f.dir + "/link.log";
    std::filesystem::create_symlink(elsewhere, f.debug_log);
    f.top_level = "theme = \"neon\"\n";
    TmuxPane pane(f.command("dxtrade", "[[hotkeys]]\nkey = \"n\"\naction = \"close_position\"\n"), 160, 30);
    ASSERT_TRUE(pane.wait_for_text("Watchlist (")) << pane.last << slurp_file(f.dir + "/tui.err");
    const std::string refused = "[tui] debug_log \"" + f.debug_log +
                                "\" is a symbolic link: not used (the diagnostic lines are dropped while the "
                                "screen is up)";
    // Said before the screen opens, ahead of connecting.
    const std::string err = slurp_file(f.dir + "/tui.err");
    EXPECT_EQ(err.rfind("hotkey \"n\": the key is taken by the screen; ignored\n"
                        "Unknown theme \"neon\": using \"dark\" (dark, light or mono)\n" +
                            refused + "\nConnecting to ",
                        0),
              0u)
        << err;
    // Standard error is covered by the screen now: the log keeps what it said.
    pane.keys("l");
    ASSERT_TRUE(pane.wait_for_text("Log, newest first")) << pane.last;
    for (const std::string& said : {std::string("hotkey \"n\": the key is taken by the screen"),
                                    std::string("Unknown theme \"neon\""), refused.substr(0, 60)})
        EXPECT_NE(pane.last.find(said), std::string::npos) << said << "\n" << pane.last;
    pane.keys("Escape");  // on its own: Escape and q at once would be Alt+q
    ASSERT_TRUE(pane.wait_for([](const std::string& s) { return s.find("Log, newest first") == std::string::npos; }));
    pane.keys("q");
    ASSERT_TRUE(pane.wait_for_text("AFTER-TUI status=0")) << pane.last;
    EXPECT_EQ(slurp_file(elsewhere), "") << "nothing written through the link";

    // A debug log in a folder not made yet: the folder is made for the user alone, the file too.
    f.debug_log = f.dir + "/state/quillon/tui-debug.log";
    TmuxPane again(f.command("ibkr"), 100, 30);
    ASSERT_TRUE(again.wait_for_text("Orders (")) << again.last << slurp_file(f.dir + "/tui.err");
    again.keys("q");
    ASSERT_TRUE(again.wait_for_text("AFTER-TUI status=0")) << again.last;
    struct stat st {};
    ASSERT_EQ(::stat(f.debug_log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((f.dir + "/state/quillon").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace quillon

#endif
