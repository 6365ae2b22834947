// A wait written for people: "30 s", "1.5 s", "0.25 s". Used wherever an error names the bound
// that passed, so the text matches the setting the user can change.
#pragma once

#include <chrono>
#include <string>

#include <fmt/format.h>

namespace quillon {

inline std::string seconds_text(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
    std::string text = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
    while (text.back() == '0') text.pop_back();
    return text + " s";
}

}  // namespace quillon
