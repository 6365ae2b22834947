// The diagnostic lines: the QUILLON_DEBUG switch, the line format, and capturing lines in-process.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag.h"

namespace quillon::diag {
namespace {

TEST(DiagSwitch, AnyTextTurnsDebugLinesOn) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {
        {nullptr, false},  // unset
        {"", true},        // set, empty
        {"1", true},
        {"0", true},  // any value counts, "0" and "false" too
        {"false", true},
        {"\xc3\xa9t\xc3\xa9", true},
        {"\xff", false},          // not UTF-8: counts as unset
        {"1\xc3", false},         // cut inside a character
        {"\xed\xa0\x80", false},  // a surrogate
        {"\xc0\xaf", false},      // an overlong form
    };
    for (const auto& c : cases) EXPECT_EQ(debug_switch(c.value), c.on) << (c.value ? c.value : "(unset)");
}

TEST(DiagLines, FormatAndDebugGate) {
    // The forced setting decides whether debug lines show, so the checks below expect exact text
    // for both settings.
    Capture on(Capture::Debug::On);
    EXPECT_TRUE(debug_on());
    line("ibkr", "connected");
    debug("ws", "shown");
    notice("unknown key `x` ignored");
    // An empty message keeps the space after the tag, so the expected text holds "[auth] " and
    // then the newline.
    line("auth", "");
    {
        // Captures nest: while this one lives it takes the lines, so "always" is missing from the
        // outer text checked at the end. Its scope must close before the next debug_on() check,
        // because its end brings the outer setting back.
        Capture off(Capture::Debug::Off);
        EXPECT_FALSE(debug_on());
        debug("ws", "hidden");
        line("ibkr", "always");
        EXPECT_EQ(off.text(), "[ibkr] always\n");
    }
    EXPECT_TRUE(debug_on()) << "the inner capture restores the forcing before it";
    debug("ws", "shown again");
    EXPECT_EQ(on.text(), "[ibkr] connected\n[ws] shown\nunknown key `x` ignored\n[auth] \n[ws] shown again\n");
}

TEST(DiagLines, WithoutACaptureTheyGoToStandardErrorWhole) {
    // The explicit length 3 matters, since building the string from the literal alone would stop
    // at the NUL.
    const std::string text("a\0b", 3);  // what follows a NUL is written too
    ::testing::internal::CaptureStderr();
    line("ibkr", text);
    notice("plain");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ibkr] a\\x00b\nplain\n");
}

TEST(DiagLines, ABrokersTextStaysOneLineThatCannotActOnTheTerminal) {
    Capture capture(Capture::Debug::On);
    // The newline inside the message would otherwise start a second line that looks like a real
    // [ibkr] one. Escaped, it leaves one newline per call, the one that ends the line.
    line("auth", "switch_account got 403: \x1b]0;owned\x07\n[ibkr] connected successfully");
    debug("ws", "raw body: {\"s\":\"\xe2\x80\xae\x9b\"}");
    notice("moved \x1b[2J");
    EXPECT_EQ(capture.text(),
              "[auth] switch_account got 403: \\x1b]0;owned\\x07\\n[ibkr] connected successfully\n"
              "[ws] raw body: {\"s\":\"\\u202e\\x9b\"}\n"
              "moved \\x1b[2J\n");
}

TEST(DiagLines, LinesFromSeveralThreadsStayWhole) {
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    const std::string body(100, 'x');
    // Lines written by other threads land in this capture, so it must outlive them, and they are
    // joined before its text is read.
    Capture capture(Capture::Debug::On);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Odd turns call line and even turns debug. With debug forced on both are written, so
            // each thread adds 500 lines.
            for (int i = 0; i < kLines; ++i) (i % 2 ? line : debug)("t" + std::to_string(t), body);
        });
    for (auto& thread : threads) thread.join();

    const std::string text = capture.text();
    int seen[kThreads] = {};
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string got = text.substr(start, end - start);
        // The 5 is the length of "[t0] ", which holds while thread numbers have one digit, so
        // kThreads must not pass 10.
        ASSERT_EQ(got.size(), 5 + body.size()) << got;
        // This check comes before the digit is used as an index into seen.
        ASSERT_TRUE(got.starts_with("[t") && got[2] >= '0' && got[2] < '0' + kThreads) << got;
        ASSERT_EQ(got.substr(3), "] " + body) << got;
        ++seen[got[2] - '0'];
    }
    EXPECT_EQ(start, text.size()) << "the text ends with a whole line";
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kLines) << t;
}

}  // namespace
}  // namespace quillon::diag
