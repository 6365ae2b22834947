// What a program that shows a broker's text may write to a terminal: printable UTF-8 and its own
// line breaks, nothing that acts on the terminal or reorders a line. The hostile-broker tests
// check every output with it; it decodes UTF-8 on its own, apart from the library it checks.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace quillon::test_support {

namespace detail {
inline std::string hazard_at(const std::string& what, std::size_t offset) {
    return what + " at " + std::to_string(offset);
}
inline std::string hex(unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return out;
}
}  // namespace detail

// The first thing in `text` that would act on a terminal, forge a line or reorder one, named with
// its byte offset ("ESC at 12", "U+202E at 40", "malformed UTF-8 at 7"); empty when there is none.
// Line feeds are the program's own and pass. With `sgr`, SGR sequences (ESC [ digits ; ... m, as
// tmux's capture-pane -e writes attributes) pass too, their numbers collected into `*sgr`.
inline std::string terminal_hazard(std::string_view text, std::set<int>* sgr = nullptr) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b == 0x1b && sgr && i + 1 < n && p[i + 1] == '[') {
            std::size_t j = i + 2;
            int number = 0;
            bool digits = false;
            for (; j < n && ((p[j] >= '0' && p[j] <= '9') || p[j] == ';'); ++j) {
                if (p[j] == ';') {
                    sgr->insert(digits ? number : 0);
                    number = 0;
                    digits = false;
                } else {
                    number = number * 10 + (p[j] - '0');
                    digits = true;
                }
            }
            if (j < n && p[j] == 'm') {
                sgr->insert(digits ? number : 0);
                i = j + 1;
                continue;
            }
        }
        if (b == '\n' || (b >= 0x20 && b < 0x7f)) {
            ++i;
            continue;
        }
        if (b < 0x20 || b == 0x7f) return detail::hazard_at(b == 0x1b ? "ESC" : "byte 0x" + detail::hex(b, 2), i);
        // A multi-byte character: well formed (no overlong form, surrogate or value past U+10FFFF).
        std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (len == 0 || i + len > n) return detail::hazard_at("malformed UTF-8", i);
        char32_t c = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return detail::hazard_at("malformed UTF-8", i);
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return detail::hazard_at("malformed UTF-8", i);
        const bool c1 = c <= 0x9F;
        const bool bidi =
            c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        const bool separator = c == 0x2028 || c == 0x2029;
        if (c1 || bidi || separator) return detail::hazard_at("U+" + detail::hex(static_cast<unsigned>(c), 4), i);
        i += len;
    }
    return {};
}

}  // namespace quillon::test_support
