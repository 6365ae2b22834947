// Only keys a person typed act, and only one typed after a question appeared answers it: pasted
// text (between the terminal's paste markers) and keys arriving together with the key that asked
// are dropped, a question left unanswered is withdrawn, a paper account can be made to ask too.
// The view model on the harness's clock, against a BrokerHandle that records its calls.
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "tui/support/view_harness.h"

namespace quillon::tui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::Harness;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::sample_state;

const char* const kIgnoredPaste =
    "Pasted text ignored (9 characters): keys act only when typed; / opens the search, which takes a paste";

TEST(Paste, PastedTextNeverActsAsKeys) {
    // On a paper account a hotkey sends at once, on a live one X asks and y confirms: pasting
    // "Xylophone" (X close, l log, y yes) does neither.
    for (const bool paper : {true, false}) {
        Harness h(sample_state(paper));
        h.paste("Xylophone");
        EXPECT_TRUE(h.handle.calls.empty()) << paper;
        EXPECT_EQ(h.view.pending_question(), "") << paper;
        EXPECT_EQ(h.view.log_line(), kIgnoredPaste);
        EXPECT_THAT(h.screen(120, 24), Not(HasSubstr("Log, newest first"))) << "the l opened nothing";
        // Typed, the same keys act again.
        h.press("Shift+X");
        EXPECT_EQ(h.handle.calls.size(), paper ? 1u : 0u);
        EXPECT_EQ(h.view.pending_question().empty(), paper);
    }

    // A paste while a live question waits neither answers nor withdraws it.
    Harness live(sample_state(false));
    live.press("Shift+X");
    live.paste("yes");
    EXPECT_EQ(live.view.pending_question(), "LIVE request: send close 100 AAPL on ACC-LIVE? y/n");
    live.press(Key{'y'});
    EXPECT_THAT(live.handle.calls, ElementsAre("close AAPL-CODE AAPL 100"));
}

TEST(Paste, GoesOnlyIntoTheSearchLineAndItsLineEndsDoNotSubmit) {
    Harness h(sample_state());
    h.press(Key{'/'});
    h.press(Key{'T'});
    h.paste("SL\nA");  // the line end of a copied line must not search before the user says so
    EXPECT_THAT(h.screen(100, 20), HasSubstr("Search: TSLA_"));
    EXPECT_TRUE(h.handle.calls.empty());
    h.press(Key{Key::kEnter});
    EXPECT_THAT(h.handle.calls, ElementsAre("search TSLA"));

    // A long paste fills the line up to its length only.
    h.press(Key{Key::kEscape});
    h.press(Key{'/'});
    h.paste(std::string(500, 'A'));
    EXPECT_THAT(h.screen(200, 20), HasSubstr("Search: " + std::string(64, 'A') + "_"));
}

TEST(Paste, WhatFollowsItsEndAtOnceIsDroppedAndALostEndMarkerEndsIt) {
    // Pasted text may carry its own end marker, with keys after it: they arrive with the paste.
    Harness h(sample_state());
    h.press(Key{Key::kPasteBegin});
    h.burst("abc");
    h.press(Key{Key::kPasteEnd}, 0ms);
    h.burst("X!");
    EXPECT_TRUE(h.handle.calls.empty());

    // A paste whose end never came is over after a second without keys: typed keys act again.
    Harness lost(sample_state());
    lost.press(Key{Key::kPasteBegin});
    lost.burst("Xylophone");
    EXPECT_FALSE(lost.wait(900ms));
    EXPECT_TRUE(lost.wait(200ms));
    EXPECT_EQ(lost.view.log_line(), kIgnoredPaste);
    lost.press("Shift+X");
    EXPECT_THAT(lost.handle.calls, ElementsAre("close AAPL-CODE AAPL 100"));
}

TEST(Question, KeysTypedAheadOfItDoNotAnswerIt) {
    // X and y typed together (or y held down): the y came before the question could be read.
    Harness h(sample_state(false));
    const auto asked_before = h.view.questions_asked();
    h.press("Shift+X");
    EXPECT_EQ(h.view.questions_asked(), asked_before + 1) << "the loop discards the type-ahead now";
    h.burst("yyyy");
    EXPECT_TRUE(h.handle.calls.empty());
    EXPECT_EQ(h.view.pending_question(), "LIVE request: send close 100 AAPL on ACC-LIVE? y/n");
    h.press(Key{'y'}, 150ms);  // still within the grace after the question
    EXPECT_TRUE(h.handle.calls.empty());
    h.press(Key{'y'}, 100ms);
    EXPECT_THAT(h.handle.calls, ElementsAre("close AAPL-CODE AAPL 100"));
    EXPECT_EQ(h.view.pending_question(), "");
    h.burst("yyyy");
    EXPECT_EQ(h.handle.calls.size(), 1u) << "y is no hotkey: more of it sends nothing";
}

TEST(Question, AnUnansweredQuestionIsWithdrawnAfterItsTimeout) {
    const struct {
        std::chrono::milliseconds timeout;
        const char* said;
    } cases[] = {{30000ms, "30 s"}, {2500ms, "2.5 s"}};
    for (const auto& c : cases) {
        Harness h(sample_state(false), "dxtrade", true,
                  [&](ViewModel::Settings& s) { s.question_timeout = c.timeout; });
        h.press("Shift+X");
        EXPECT_FALSE(h.wait(c.timeout - 1ms));
        EXPECT_EQ(h.view.pending_question(), "LIVE request: send close 100 AAPL on ACC-LIVE? y/n");
        EXPECT_TRUE(h.wait(1ms));
        EXPECT_EQ(h.view.pending_question(), "");
        EXPECT_EQ(h.view.log_line(),
                  std::string("Not confirmed: close 100 AAPL was not sent (no answer within ") + c.said + ")");
        // The y that comes back later answers nothing.
        h.press(Key{'y'});
        EXPECT_TRUE(h.handle.calls.empty()) << c.said;
    }
}

TEST(Question, APaperAccountAsksTooWhenConfirmPaperIsSet) {
    Harness h(sample_state(), "dxtrade", true, [](ViewModel::Settings& s) { s.confirm_paper = true; });
    h.press("Shift+X");
    EXPECT_EQ(h.view.pending_question(), "PAPER request: send close 100 AAPL on ACC-1? y/n");
    h.press(Key{'n'});
    EXPECT_EQ(h.view.log_line(), "Not confirmed: close 100 AAPL was not sent");
    h.press(Key{Key::kTab});
    h.press(Key{'c'});
    EXPECT_EQ(h.view.pending_question(), "PAPER request: send cancel order 11 (MSFT) on ACC-1? y/n");
    h.press(Key{'y'});
    EXPECT_THAT(h.handle.calls, ElementsAre("cancel ACC-1 11"));
}

TEST(LogTimes, EachEntryShowsTheLocalTimeItWasLogged) {
    {
        // kStartMs is 22:13:20 UTC; two hours east of it the clock reads 00:13:20.
        test_support::ScopedEnv tz("TZ", "QLN-2");
        ::tzset();
        EXPECT_EQ(local_clock_text(testing::kStartMs), "00:13:20");
        EXPECT_EQ(local_clock_text(0), "--:--:--");
        Harness h(sample_state());
        h.view.log("Connected");
        EXPECT_THAT(h.screen(100, 20), HasSubstr("\n00:13:20 Connected"));  // the log line
        EXPECT_THAT(h.screen(100, 20), HasSubstr("updated 00:13:20"));
        h.press(Key{'l'});
        EXPECT_THAT(h.screen(100, 20), HasSubstr("\n   00:13:20 Connected"));  // the log overlay
    }
    ::tzset();  // the zone of the process again for the tests after this one
}

}  // namespace
}  // namespace quillon::tui
