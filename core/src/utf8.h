// Telling text from other bytes where the program reads outside input as text: the
// configuration file and the environment variables it consults. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);

// The value of an environment variable, or nullopt when it is unset or not UTF-8: a value that
// is not text counts as unset.
std::optional<std::string> env_text(const char* name);

}  // namespace quillon
