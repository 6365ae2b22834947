// Telling text from other bytes where the program reads outside input as text: the
// configuration file, the environment variables it consults, and broker text shown on a terminal.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// One character at the front of UTF-8 bytes: its code point and how many bytes it takes.
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// The character `bytes` open with, or nullopt when they do not open with a well-formed sequence
// (a stray continuation byte, a lead byte without its continuation bytes, an overlong form, a
// surrogate, a value past U+10FFFF) or are empty.
std::optional<Utf8Char> first_utf8_char(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);

// The value of an environment variable, or nullopt when it is unset or not UTF-8: a value that
// is not text counts as unset.
std::optional<std::string> env_text(const char* name);

}  // namespace quillon
