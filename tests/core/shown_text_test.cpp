// shown_text and the cell measures: what a broker's text turns into before it reaches a terminal
// (every control, escape sequence, bidi or invisible character and malformed byte escaped, the
// length capped), and how many terminal cells text takes.
#include <locale.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "shown_text.h"
#include "utf8.h"

namespace quillon {
namespace {

TEST(ShownText, EscapesWhatCouldActOnTheTerminalAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        // Kept: printable text of any script, wide characters, combining marks, backslashes.
        {"AAPL", "AAPL"},
        {"", ""},
        {"Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale", "Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale"},
        {"\xe4\xb8\xad\xe5\x9b\xbd\xe7\x9f\xb3\xe6\xb2\xb9", "\xe4\xb8\xad\xe5\x9b\xbd\xe7\x9f\xb3\xe6\xb2\xb9"},
        {"e\xcc\x81", "e\xcc\x81"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"C:\\x1b\\u202e", "C:\\x1b\\u202e"},  // already an escape's spelling: stays as it is
        // Escape sequences: the ESC (and BEL) become text, so nothing of them acts.
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},                          // OSC 0: the window title
        {"\x1b]52;c;cm0gLXJmIH4=\x1b\\", "\\x1b]52;c;cm0gLXJmIH4=\\x1b\\"},  // OSC 52: the clipboard
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                                // clear the screen
        {"\x1b[31;5mRED\x1b[0m", "\\x1b[31;5mRED\\x1b[0m"},                  // colours
        // Other C0 controls, DEL; newlines never survive.
        {"ROW\nFORGED 1 2 3\r", "ROW\\nFORGED 1 2 3\\r"},
        {"A\tB", "A\\tB"},
        {std::string("NU\0L", 4), "NU\\x00L"},
        {"\x08\x7f", "\\x08\\x7f"},
        // C1 controls: as code points and as bare bytes (CSI 0x9b, NEL 0x85).
        {"\xc2\x9b"
         "2J",
         "\\u009b2J"},
        {"\xc2\x85", "\\u0085"},
        {"\x9b"
         "2J",
         "\\x9b2J"},
        // Bidirectional controls (the override that reverses a line, isolates, marks).
        {"USD\xe2\x80\xae"
         "RUE",
         "USD\\u202eRUE"},
        {"\xe2\x81\xa6"
         "x\xe2\x81\xa9",
         "\\u2066x\\u2069"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
        // Invisible characters that would make two names look alike, hidden tag text, separators.
        {"AA\xe2\x80\x8bPL", "AA\\u200bPL"},
        {"\xef\xbb\xbf"
         "A",
         "\\ufeffA"},
        {"\xf3\xa0\x81\x81", "\\U000e0041"},
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"\xcd\xb8", "\\u0378"},  // unassigned
        // Bytes that are not UTF-8, one escape each.
        {"\xc3(", "\\xc3("},
        {"\xc0\xaf", "\\xc0\\xaf"},           // overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"end\xe2\x82", "end\\xe2\\x82"},     // cut short
        {"\xff\xfe", "\\xff\\xfe"},
    };
    for (const Case& c : cases) {
        const std::string shown = shown_text(c.text, kShownUncapped);
        EXPECT_EQ(shown, c.shown) << ::testing::PrintToString(c.text);
        EXPECT_EQ(needs_escaping(c.text), shown != c.text) << ::testing::PrintToString(c.text);
    }
}

TEST(ShownText, CapsByCellsWithAnEllipsisNeverSplittingACharacterOrAnEscape) {
    struct Case {
        std::string text;
        std::size_t max_cells;
        std::string shown;
    };
    const std::string wide = "\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87";  // 中文中文, 8 cells
    const Case cases[] = {
        {"ABCDEFGHIJ", 5, "ABCD\xe2\x80\xa6"},
        {"ABCDE", 5, "ABCDE"},  // exactly as wide as allowed
        {"AB", 1, "\xe2\x80\xa6"},
        {"AB", 0, ""},
        {wide, 8, wide},
        {wide, 7, "\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe2\x80\xa6"},  // 6 cells and the ellipsis
        {wide, 6, "\xe4\xb8\xad\xe6\x96\x87\xe2\x80\xa6"},              // 中文中 would need 7: 中文…
        {wide, 4, "\xe4\xb8\xad\xe2\x80\xa6"},                          // the second 中 is left out whole
        {"e\xcc\x81"
         "e\xcc\x81"
         "e",
         3,
         "e\xcc\x81"
         "e\xcc\x81"
         "e"},                             // combining marks take no cell
        {"A\x1b[2J", 4, "A\xe2\x80\xa6"},  // the 4-cell escape would not fit with the ellipsis
        {"A\x1b[2J", 6, "A\\x1b\xe2\x80\xa6"},
        {"\xe2\x80\xae"
         "ABC",
         7, "\\u202e\xe2\x80\xa6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown_text(c.text, c.max_cells), c.shown)
            << ::testing::PrintToString(c.text) << " in " << c.max_cells;
    EXPECT_EQ(shown_text(std::string(100000, 'X')).size(), kShownTextCells - 1 + 3);  // the default cap
}

// Over random bytes (a fixed seed, so a failure repeats): what comes out is well-formed UTF-8 with
// nothing left to escape, within its cap, as wide as display_width said, and unchanged when shown
// again.
TEST(ShownText, AnyBytesComeOutPrintableWithinTheirCap) {
    std::mt19937 random(20260116);
    const std::string alphabet[] = {"A",
                                    "\x1b",
                                    "\n",
                                    std::string(1, '\0'),
                                    "\x9b",
                                    "\xc2\x9b",
                                    "\xe2\x80\xae",
                                    "\xe4\xb8\xad",
                                    "e\xcc\x81",
                                    "\xc3",
                                    "\xf0\x9f",
                                    "\xff",
                                    "\\",
                                    "\x7f",
                                    "]"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int pieces = static_cast<int>(random() % 24);
        for (int i = 0; i < pieces; ++i) {
            if (random() % 3 == 0)
                text += static_cast<char>(random() % 256);
            else
                text += alphabet[random() % std::size(alphabet)];
        }
        const std::size_t cap = random() % 30;
        const std::string shown = shown_text(text, cap);
        const std::string whole = shown_text(text, kShownUncapped);
        SCOPED_TRACE(::testing::PrintToString(text) + " capped at " + std::to_string(cap));
        EXPECT_TRUE(is_utf8(shown));
        EXPECT_FALSE(needs_escaping(shown));
        EXPECT_LE(display_width(shown), cap);
        EXPECT_EQ(display_width(whole), display_width(text));
        EXPECT_EQ(shown_text(whole, kShownUncapped), whole);
        if (display_width(text) <= cap) {
            EXPECT_EQ(shown, whole);
        }
    }
}

TEST(ShownTextCells, WideCharactersTakeTwoCellsAndCombiningMarksNone) {
    struct Case {
        std::string text;
        std::size_t cells;
    };
    const Case cases[] = {
        {"EURUSD", 6},
        {"\xe4\xb8\xad\xe6\x96\x87", 4},  // 中文
        {"\xef\xbc\xa1\xef\xbc\xa2", 4},  // fullwidth ＡＢ
        {"\xe3\x80\x80", 2},              // ideographic space
        {"e\xcc\x81", 1},                 // e + combining acute
        {"\xf0\x9f\x98\x80", 2},          // emoji
        {"\xc3\xa9", 1},
        {"\x1b", 4},  // what it takes shown: \x1b
        {"\n", 2},
        {"\xe2\x80\xae", 6},
    };
    // The process's locale (C in a test) has no say: the cells are those of UTF-8 text.
    const locale_t before = uselocale(static_cast<locale_t>(nullptr));
    for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.cells) << ::testing::PrintToString(c.text);
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before) << "the thread's locale is given back";
}

TEST(ShownTextCells, CutsAndPadsByCells) {
    const std::string zhong = "\xe4\xb8\xad", wen = "\xe6\x96\x87";
    EXPECT_EQ(first_cells(zhong + wen, 3), zhong);  // the wide second character is left out whole
    EXPECT_EQ(first_cells("ab" + zhong, 3), "ab");
    EXPECT_EQ(first_cells("e\xcc\x81x", 1), "e\xcc\x81");  // the mark goes with its letter
    EXPECT_EQ(first_cells("abc", 0), "");
    EXPECT_EQ(pad_cells(zhong, 4), zhong + "  ");
    EXPECT_EQ(pad_cells(zhong, 4, Align::Right), "  " + zhong);
    EXPECT_EQ(pad_cells("toolong", 3), "toolong");  // padding never cuts
    EXPECT_EQ(fit_cells(zhong + wen, 3), zhong + " ");
    EXPECT_EQ(fit_cells(zhong + wen, 3, Align::Right), " " + zhong);
    EXPECT_EQ(fit_cells("AAPL", 6, Align::Right), "  AAPL");
}

}  // namespace
}  // namespace quillon
