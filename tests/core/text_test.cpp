// The shared text helpers: ASCII case-insensitive comparison, trimming, cutting UTF-8 text after a
// number of characters (both ways of counting malformed bytes) and Unicode upper-casing.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "text.h"

namespace quillon {
namespace {

TEST(TextIequals, AsciiLettersOnlyFoldCase) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"gzip", "GZip", true},
        {"Sec-WebSocket-Key", "sec-websocket-key", true},
        {"", "", true},
        {"gzip", "gzip ", false},         // sizes differ
        {"a-b", "a_b", false},            // punctuation is compared exactly
        {"\xc3\xa9", "\xc3\x89", false},  // é and É: only ASCII letters fold
        {"[", "{", false},                // 0x5B and 0x7B are not letters
    };
    for (const Case& c : cases) EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(TextTrim, StripsTheGivenBytesAtEachEnd) {
    EXPECT_EQ(trim(" \t\r\n\f\vname = v \f\v\r\n"), "name = v");
    EXPECT_EQ(trim(" \t \r\n"), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("a b"), "a b");  // inner space stays
    EXPECT_EQ(trim("xxaxx", "x"), "a");
    EXPECT_EQ(trim_front(" \t\rvalue \r\n", " \t"), "\rvalue \r\n");  // only the front, only its bytes
    EXPECT_EQ(trim_back(" value \t\r\n", " \t\r\n"), " value");
    EXPECT_EQ(trim_back("\r\n", " \t"), "\r\n");
}

TEST(TextFirstChars, CountsCharactersNotBytes) {
    struct Case {
        std::string_view text;
        std::size_t max;
        std::string_view lead_bytes_cut;  // first_chars
        std::string_view announced_cut;   // first_chars_by_lead_bytes
    };
    const Case cases[] = {
        {"abc", 2, "ab", "ab"},
        {"abc", 5, "abc", "abc"},
        {"abc", 0, "", ""},
        {"", 3, "", ""},
        {"\xc3\xa9\xc3\xa9x", 2, "\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9"},
        {"\xe2\x82\xac\xf0\x9f\x98\x80z", 2, "\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},
        // Malformed UTF-8, where the two differ. A lead byte without its continuation bytes: one
        // character each way, or it swallows the bytes it announces.
        {"\xc3"
         "ab",
         2,
         "\xc3"
         "a",
         "\xc3"
         "ab"},
        // Stray continuation bytes: joined to the character before, or one character each.
        {"a\x80\x80"
         "b",
         2,
         "a\x80\x80"
         "b",
         "a\x80"},
        {"\x80"
         "ab",
         1,
         "\x80"
         "a",
         "\x80"},
        // A lead byte cut off at the end of the text.
        {"a\xf0\x9f", 5, "a\xf0\x9f", "a\xf0\x9f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_chars(c.text, c.max), c.lead_bytes_cut) << c.text << " / " << c.max;
        EXPECT_EQ(first_chars_by_lead_bytes(c.text, c.max), c.announced_cut) << c.text << " / " << c.max;
    }
}

TEST(TextToUpperUnicode, FullMappingAndKeptBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"submitted", "SUBMITTED"},
        {"Straße", "STRASSE"},                     // full mapping lengthens the text
        {"ﬁled", "FILED"},                         // ligature fi
        {"σωσμένο", "ΣΩΣΜΈΝΟ"},                    // Greek, accented
        {"ᾳ", "ΑΙ"},                               // ypogegrammeni becomes capital iota
        {"\xe1\xbe\xa0", "\xe1\xbd\xa8\xce\x99"},  // U+1FA0: the capital keeps its breathing
        {"bad\xff"
         "byte",
         "BAD\xff"
         "BYTE"},  // invalid UTF-8 bytes are kept
        {"\xc0\xaf"
         "a",
         "\xc0\xaf"
         "A"},  // an overlong form is not UTF-8 either
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_upper_unicode(in), out) << in;
}

}  // namespace
}  // namespace quillon
