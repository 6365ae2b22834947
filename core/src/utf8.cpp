#include "utf8.h"

#include <cstdlib>

namespace quillon {

// A plain reading of the well-formed byte sequences of the Unicode standard (its table 3-7): the
// inputs are a configuration file, environment values and single broker texts, and a vectorised
// validator would tie the executable to the JSON library for nothing else.
std::optional<Utf8Char> first_utf8_char(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char lead = p[0];
    if (lead < 0x80) return Utf8Char{lead, 1};
    std::size_t len = 0;
    char32_t c = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return std::nullopt;
    }
    if (bytes.size() < len || p[1] < low || p[1] > high) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        if (i > 1 && (p[i] & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (p[i] & 0x3F);
    }
    return Utf8Char{c, len};
}

bool is_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto c = first_utf8_char(bytes);
        if (!c) return false;
        bytes.remove_prefix(c->length);
    }
    return true;
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !is_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace quillon
