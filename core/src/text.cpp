/*
 * Compares, trims and cuts byte strings, and upper-cases UTF-8 text by code point. The trimming
 * and cutting functions return views into the caller's buffer, so a result lives only as long as
 * that buffer. Upper-casing builds a new string: it decodes a code point, sends it through ASCII,
 * the special table, the Greek iota rule and then the locale's table, stopping at the first that
 * applies, and encodes the result. The only shared state is the locale handle, created on first
 * use.
 */
#include "text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <optional>

namespace quillon {

namespace {

bool is_one_of(char c, std::string_view chars) { return chars.find(c) != std::string_view::npos; }

// Unconditional upper-case mappings that turn one code point into several (Unicode
// SpecialCasing); every other code point maps one to one through the C.UTF-8 ctype tables.
struct SpecialUpper {
    char32_t from;
    std::array<char32_t, 3> to;  // unused slots are 0
};

// Searched from front to back by to_upper_unicode. It has no entry in U+1F80..U+1FAF, which
// greek_iota_upper computes instead.
constexpr SpecialUpper kSpecialUpper[] = {
    {0x00DF, {0x0053, 0x0053}},         {0x0149, {0x02BC, 0x004E}},         {0x01F0, {0x004A, 0x030C}},
    {0x0390, {0x0399, 0x0308, 0x0301}}, {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}},         {0x1E97, {0x0054, 0x0308}},         {0x1E98, {0x0057, 0x030A}},
    {0x1E99, {0x0059, 0x030A}},         {0x1E9A, {0x0041, 0x02BE}},         {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}}, {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1FB2, {0x1FBA, 0x0399}},         {0x1FB3, {0x0391, 0x0399}},         {0x1FB4, {0x0386, 0x0399}},
    {0x1FB6, {0x0391, 0x0342}},         {0x1FB7, {0x0391, 0x0342, 0x0399}}, {0x1FBC, {0x0391, 0x0399}},
    {0x1FC2, {0x1FCA, 0x0399}},         {0x1FC3, {0x0397, 0x0399}},         {0x1FC4, {0x0389, 0x0399}},
    {0x1FC6, {0x0397, 0x0342}},         {0x1FC7, {0x0397, 0x0342, 0x0399}}, {0x1FCC, {0x0397, 0x0399}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}}, {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}}, {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313}},         {0x1FE6, {0x03A5, 0x0342}},         {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399}},         {0x1FF3, {0x03A9, 0x0399}},         {0x1FF4, {0x038F, 0x0399}},
    {0x1FF6, {0x03A9, 0x0342}},         {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399}},
    {0xFB00, {0x0046, 0x0046}},         {0xFB01, {0x0046, 0x0049}},         {0xFB02, {0x0046, 0x004C}},
    {0xFB03, {0x0046, 0x0046, 0x0049}}, {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054}},
    {0xFB06, {0x0053, 0x0054}},         {0xFB13, {0x0544, 0x0546}},         {0xFB14, {0x0544, 0x0535}},
    {0xFB15, {0x0544, 0x053B}},         {0xFB16, {0x054E, 0x0546}},         {0xFB17, {0x0544, 0x053D}},
};

// Greek letters with ypogegrammeni (U+1F80..U+1FAF): the upper case is the capital letter
// without it followed by capital iota.
std::optional<std::array<char32_t, 2>> greek_iota_upper(char32_t c) {
    if (c < 0x1F80 || c > 0x1FAF) return std::nullopt;
    // The low three bits pick the letter within a group of eight. Dropping bit 3 gives the small
    // and capital forms the same result: U+1F93 and U+1F9B both have offset 3 and become U+1F2B
    // U+0399.
    const char32_t offset = c & 0x7;
    char32_t base = 0;
    if (c < 0x1F90)
        base = 0x1F08;
    else if (c < 0x1FA0)
        base = 0x1F28;
    else
        base = 0x1F68;
    return std::array<char32_t, 2>{base + offset, 0x0399};
}

// Does not check its input, so callers must pass a valid code point. For example U+00C9 takes the
// two-byte branch and gives C3 89.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one well-formed UTF-8 sequence at the front of `text`; the byte length goes to `len`.
// Overlong forms, surrogates and values past U+10FFFF are rejected.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& len) {
    // Reads the first byte without a size check, so `text` must not be empty.
    const auto b0 = static_cast<unsigned char>(text[0]);
    char32_t c = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        len = 1;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        // `min` is the smallest value that needs this length; the check after the loop uses it to
        // refuse overlong forms, such as C0 80, which decodes to 0.
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // Must come before the loop, which indexes up to len - 1. `len` already holds the announced
    // length here, so a caller may use it only when a value is returned.
    if (text.size() < len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    // The upper limit also catches lead bytes F5 to F7, which pass the four-byte test above.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return c;
}

locale_t utf8_ctype() {
    // Created once and kept for the process; C.UTF-8 carries glibc's full Unicode case tables.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Null when the locale could not be created; the static keeps that result, so creation is not
    // tried again.
    return loc;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    // Equal sizes let one index serve both views in the loop.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// `chars` is a set of single bytes, not a prefix to match; an empty set removes nothing.
std::string_view trim_front(std::string_view text, std::string_view chars) {
    while (!text.empty() && is_one_of(text.front(), chars)) text.remove_prefix(1);
    return text;
}

std::string_view trim_back(std::string_view text, std::string_view chars) {
    while (!text.empty() && is_one_of(text.back(), chars)) text.remove_suffix(1);
    return text;
}

std::string_view trim(std::string_view text, std::string_view chars) {
    return trim_back(trim_front(text, chars), chars);
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Count lead bytes only; continuation bytes (10xxxxxx) belong to the character before.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Tested at the next lead byte, so the last counted character keeps its continuation
            // bytes: "aéb" cut to 2 returns three bytes.
            if (chars == max_chars) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

std::string_view first_chars_by_lead_bytes(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < max_chars) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The shifts compare the top bits with 110, 1110 and 11110. A stray continuation byte
        // falls through to 1, so the loop still advances.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i += len;
        ++count;
    }
    // A truncated last sequence can push `i` past the end, hence the clamp.
    return text.substr(0, std::min(i, text.size()));
}

std::string to_upper_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t loc = utf8_ctype();
    while (!text.empty()) {
        std::size_t len = 1;
        const auto decoded = decode_utf8(text, len);
        if (!decoded) {
            out += text[0];  // not UTF-8: keep the byte
            // Dropping one byte, not `len`, lets decoding pick up again at the very next byte.
            text.remove_prefix(1);
            continue;
        }
        text.remove_prefix(len);
        const char32_t c = *decoded;
        if (c < 0x80) {
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
            continue;
        }
        // Has to precede towupper_l, which returns a single code point and so cannot lengthen the
        // text.
        const auto special = std::find_if(std::begin(kSpecialUpper), std::end(kSpecialUpper),
                                          [c](const SpecialUpper& s) { return s.from == c; });
        if (special != std::end(kSpecialUpper)) {
            for (char32_t t : special->to)
                if (t != 0) append_utf8(out, t);
            continue;
        }
        if (auto greek = greek_iota_upper(c)) {
            for (char32_t t : *greek) append_utf8(out, t);
            continue;
        }
        char32_t upper = c;
        // Without the locale, a code point that reaches this step is written back unchanged.
        if (loc != static_cast<locale_t>(nullptr))
            upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
        append_utf8(out, upper);
    }
    return out;
}

}  // namespace quillon
