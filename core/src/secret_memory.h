// Secrets (the broker password, a login body carrying it) overwritten in memory once they are used,
// so that neither a freed buffer nor a string's unused capacity keeps a copy. The stores go through
// explicit_bzero, which the compiler may not drop as dead writes before a free. Plain functions:
// any thread, on strings that thread owns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// A copy of a secret in a heap buffer of its own, never a short string's inline buffer: moving the
// string then hands that buffer over instead of copying the bytes, so the one buffer wiped at the
// end is the only copy.
std::string secret_copy(std::string_view secret);

// Zeroes every byte of the string's buffer (its whole capacity, the inline buffer of a short string
// included) and leaves it empty. Call it before a string holding a secret is freed, moved from or
// reused; a string moved from keeps the bytes of a short text in its own inline buffer.
void wipe(std::string& text) noexcept;
// Wipes the text held, if any, and leaves the optional empty.
void wipe(std::optional<std::string>& text) noexcept;

// Zeroes `bytes` of the calling thread's stack below the caller's frame: where a function the caller
// has just called left copies of a secret in its locals (the TOML parser reads the file in blocks on
// the stack). The stack must have that much room left; kept well under the 8 MiB of a main thread.
inline constexpr std::size_t kParserStackBytes = 32 * 1024;
void wipe_stack_below(std::size_t bytes) noexcept;

// Wipes the string it refers to when it goes out of scope, on every return path. The string must
// outlive the guard.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text) : text_(&text) {}
    explicit WipeOnExit(std::optional<std::string>& text) : optional_(&text) {}
    ~WipeOnExit() {
        if (text_) wipe(*text_);
        if (optional_) wipe(*optional_);
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string* text_ = nullptr;
    std::optional<std::string>* optional_ = nullptr;
};

}  // namespace quillon
