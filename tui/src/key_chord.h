// Keys as the screen reads them and as the configuration writes them ("Shift+!", "Alt+1", "x",
// "Ctrl+K", "F5"): one value type for both, so a configured hotkey and a pressed key compare equal.
// Pure code: no terminal involved.
#pragma once

#include <optional>
#include <string_view>

namespace quillon::tui {

// A key press: a character (its Unicode code point) or a named key, with Alt held or not.
// Shift is part of the character ('C', '!'); Ctrl+letter is the control character (Ctrl+K = 11).
struct Key {
    enum Named : int {
        kUp = -1,
        kDown = -2,
        kLeft = -3,
        kRight = -4,
        kPageUp = -5,
        kPageDown = -6,
        kHome = -7,
        kEnd = -8,
        kBackspace = -9,
        kDelete = -10,
        kResize = -11,
        // What a terminal in bracketed paste mode sends around pasted text: the keys between
        // them were pasted, not typed. No chord names them, so no hotkey can be bound to them.
        kPasteBegin = -12,
        kPasteEnd = -13,
        kF1 = -101,  // kF1 - (n - 1) is Fn
    };
    int code = 0;
    bool alt = false;

    static constexpr int kTab = 9;
    static constexpr int kEnter = 10;
    static constexpr int kEscape = 27;

    friend bool operator==(const Key&, const Key&) = default;
};

// The key a chord text names, or an empty value when the text names none (unknown modifier or key
// name, Shift on a named key, Shift+letter in lower and upper case both accepted).
std::optional<Key> parse_chord(std::string_view text);

}  // namespace quillon::tui
