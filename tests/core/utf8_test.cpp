// is_utf8: the boundaries of well-formed UTF-8, and agreement with simdjson's validator (which the
// library uses for JSON) over every short byte sequence that starts outside ASCII.
#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "utf8.h"

namespace quillon {
namespace {

TEST(Utf8, WellFormedBoundaries) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {std::string("nul\0inside", 10), true},
        {"\xc2\x80", true},           // U+0080, the first two-byte value
        {"\xc1\xbf", false},          // overlong U+007F
        {"\xe0\xa0\x80", true},       // U+0800
        {"\xe0\x9f\xbf", false},      // overlong U+07FF
        {"\xed\x9f\xbf", true},       // U+D7FF, before the surrogates
        {"\xed\xa0\x80", false},      // U+D800, a surrogate
        {"\xee\x80\x80", true},       // U+E000, after them
        {"\xf0\x90\x80\x80", true},   // U+10000
        {"\xf0\x8f\xbf\xbf", false},  // overlong U+FFFF
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF, the last value
        {"\xf4\x90\x80\x80", false},  // past it
        {"\xf5\x80\x80\x80", false},  // a lead byte no sequence uses
        {"\x80", false},              // a continuation byte alone
        {"ok\xe2\x82", false},        // cut short at the end
        {"\xe2\x82\xac\xe2\x82\xac", true},
        {"\xe2\x28\xa1", false},      // second byte not a continuation
        {"\xf0\x90\x80\x28", false},  // fourth byte not a continuation
    };
    for (const Case& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(Utf8, AgreesWithSimdjsonOnEveryShortSequence) {
    std::size_t disagreements = 0;
    std::string first_disagreement;
    const auto check = [&](const std::string& bytes) {
        if (is_utf8(bytes) == simdjson::validate_utf8(bytes.data(), bytes.size())) return;
        if (disagreements++ == 0) first_disagreement = ::testing::PrintToString(bytes);
    };
    std::string bytes;
    for (int a = 0x80; a < 0x100; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 0x100; ++b) {
            bytes = {static_cast<char>(a), static_cast<char>(b)};
            check(bytes);
            // Third (and fourth) bytes: a continuation at either end of its range, and two that are not.
            for (int c : {0x41, 0x80, 0xBF, 0xC0}) {
                bytes.resize(2);
                bytes += static_cast<char>(c);
                check(bytes);
                if (a < 0xF0) continue;
                for (int d : {0x41, 0x80, 0xBF, 0xC0}) {
                    bytes.resize(3);
                    bytes += static_cast<char>(d);
                    check(bytes);
                }
            }
        }
    }
    EXPECT_EQ(disagreements, 0u) << "first: " << first_disagreement;
}

}  // namespace
}  // namespace quillon
