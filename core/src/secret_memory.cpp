#include "secret_memory.h"

#include <alloca.h>
#include <string.h>

#include <algorithm>

namespace quillon {

std::string secret_copy(std::string_view secret) {
    // One past the inline capacity of a short string puts even an empty secret on the heap.
    constexpr std::size_t kPastInline = sizeof(std::string);
    std::string copy;
    copy.reserve(std::max(secret.size(), kPastInline));
    copy.assign(secret);
    return copy;
}

void wipe(std::string& text) noexcept {
    // Growing to the capacity never reallocates, and makes the bytes past the text addressable.
    text.resize(text.capacity());
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

void wipe(std::optional<std::string>& text) noexcept {
    if (text) wipe(*text);
    text.reset();
}

// Not inlined, so the area is below the caller's frame, where its callees' frames were.
__attribute__((noinline)) void wipe_stack_below(std::size_t bytes) noexcept {
    auto* area = static_cast<char*>(::alloca(bytes));
    ::explicit_bzero(area, bytes);
}

}  // namespace quillon
