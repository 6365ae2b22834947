// Cutting a fuzz input into the pieces a body feeds one at a time.
#pragma once

#include <string_view>
#include <vector>

namespace quillon::fuzz {

// The pieces of text between occurrences of sep (an empty input gives one empty piece).
inline std::vector<std::string_view> split_on(std::string_view text, std::string_view sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = text.find(sep);
        if (at == std::string_view::npos) break;
        out.push_back(text.substr(0, at));
        text.remove_prefix(at + sep.size());
    }
    out.push_back(text);
    return out;
}

}  // namespace quillon::fuzz
