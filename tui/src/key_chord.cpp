/*
 * Reads a hotkey's configured text into a Key value. Modifiers are taken off the front one by one,
 * the rest is looked up as a character or a key name, and then Shift and Ctrl are folded into the
 * code while Alt stays a flag. Text that fits none of this gives an empty value.
 */
#include "key_chord.h"

#include <array>
#include <cctype>
#include <utility>

#include "text.h"

namespace quillon::tui {

namespace {

struct NamedKey {
    std::string_view name;
    int code;
};

constexpr std::array<NamedKey, 15> kNamedKeys{{
    {"Up", Key::kUp},
    {"Down", Key::kDown},
    {"Left", Key::kLeft},
    {"Right", Key::kRight},
    {"PageUp", Key::kPageUp},
    {"PageDown", Key::kPageDown},
    {"Home", Key::kHome},
    {"End", Key::kEnd},
    {"Backspace", Key::kBackspace},
    {"Delete", Key::kDelete},
    {"Tab", Key::kTab},
    {"Enter", Key::kEnter},
    {"Escape", Key::kEscape},
    {"Esc", Key::kEscape},
    {"Space", ' '},
}};

// The character Shift gives on a digit key of a US keyboard, which the chord texts assume.
constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";

std::optional<int> key_code(std::string_view name) {
    if (name.size() == 1 && std::isprint(static_cast<unsigned char>(name[0]))) return name[0];
    for (const auto& k : kNamedKeys)
        if (iequals(k.name, name)) return k.code;
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
        int n = 0;
        for (char c : name.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            n = n * 10 + (c - '0');
            // Checked at each digit, so a long run of digits stops before n can overflow.
            if (n > 24) return std::nullopt;
        }
        // Codes count downwards: F5 is -101 - 4 = -105. F0 falls through to the empty value.
        if (n >= 1) return Key::kF1 - (n - 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Key> parse_chord(std::string_view text) {
    bool shift = false, alt = false, ctrl = false;
    // A lone "+" is the plus key; otherwise "+" separates the modifiers from the key.
    while (text.size() > 1) {
        const auto plus = text.find('+');
        if (plus == std::string_view::npos || plus == 0) break;
        const std::string_view modifier = text.substr(0, plus);
        if (iequals(modifier, "Shift"))
            shift = true;
        else if (iequals(modifier, "Alt") || iequals(modifier, "Meta"))
            alt = true;
        else if (iequals(modifier, "Ctrl") || iequals(modifier, "Control"))
            ctrl = true;
        else
            return std::nullopt;
        text.remove_prefix(plus + 1);
    }
    auto code = key_code(text);
    if (!code) return std::nullopt;
    int c = *code;
    if (shift) {
        // Named keys have negative codes, which have no shifted form, so the chord is refused
        // rather than losing its modifier.
        if (c < 0 || c == ' ' || c == Key::kTab || c == Key::kEnter || c == Key::kEscape) return std::nullopt;
        if (c >= 'a' && c <= 'z')
            c = c - 'a' + 'A';
        else if (c >= '0' && c <= '9')
            c = kShiftedDigits[static_cast<std::size_t>(c - '0')];
    }
    if (ctrl) {
        if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
        if (c < 'A' || c > 'Z') return std::nullopt;
        // Ctrl+K: 'K' is 75, and 75 - 65 + 1 = 11.
        c = c - 'A' + 1;
    }
    return Key{c, alt};
}

}  // namespace quillon::tui
