// toml++ as the library compiles it in (header-only, see CMakeLists.txt): every include of it goes
// through here so that its settings are the same wherever it is used.
#pragma once

// toml++'s internal assertions off, as in the Debian build of the library this replaces (compiled
// with NDEBUG): one of them fires on a key that starts with a control character ("[\x07broker]")
// before the parser's own check reports the line as a syntax error, which is what a user of a
// debug or fuzzing build should get too.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#endif

#include <toml++/toml.h>
