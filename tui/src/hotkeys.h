// The [[hotkeys]] of the configuration as the screen uses them: read and checked once at start
// (a key the screen already uses, an unknown chord or action, a limit order without a quantity
// are said and left out), with their help texts and the half-close rounding. Pure code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "key_chord.h"
#include "types.h"

namespace quillon::tui {

// A configured hotkey, checked.
struct Hotkey {
    Key key;
    std::string chord;   // as written in the configuration
    std::string action;  // limit_buy, limit_sell, close_half, close_position
    double quantity = 0;
    double price_offset = 0;
};

// The usable hotkeys of a configuration, and one line for each entry left out (an unknown chord or
// action, no quantity for a limit order, a key the screen already uses, a key bound twice).
struct HotkeySetup {
    std::vector<Hotkey> hotkeys;
    std::vector<std::string> problems;
};
HotkeySetup read_hotkeys(const std::vector<HotkeyBinding>& bindings);

// The help overlay's row for a hotkey: "Shift+!       limit buy 1 at ask + 0.00".
std::string hotkey_help(const Hotkey& hotkey);

// Half a position's size, as a positive quantity rounded down to the instrument's quantity step
// (quantityIncrement, else lotSize, else 1); 0 when half is less than one step.
double half_close_quantity(double size, const std::optional<Instrument>& instrument);

// A limit hotkey's price: the quote moved by the offset (up for a buy, down for a sell), then put
// on the instrument's price grid towards the quote, so the order is never more eager than the
// binding asks; without a known grid, only the float noise of the sum is taken away.
double hotkey_limit_price(double quote, double offset, bool buy, const std::optional<Instrument>& instrument);

}  // namespace quillon::tui
