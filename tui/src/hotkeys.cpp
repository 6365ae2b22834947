/*
 * Checks the configured bindings and works out the size and price their orders use. read_hotkeys
 * takes entries in configuration order and gives each one either a hotkey or a single problem
 * line, so a bad entry does not stop those after it. Keys are compared in parsed form, against the
 * screen's own table and the hotkeys accepted so far. The help and arithmetic functions keep no
 * state and depend only on their arguments.
 */
#include "hotkeys.h"

#include "price_grid.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "figure_text.h"
#include "screen_keys.h"

namespace quillon::tui {

HotkeySetup read_hotkeys(const std::vector<HotkeyBinding>& bindings) {
    HotkeySetup setup;
    for (const auto& b : bindings) {
        const auto key = parse_chord(b.key);
        if (!key) {
            setup.problems.push_back(fmt::format("hotkey \"{}\": unknown key; ignored", b.key));
            continue;
        }
        if (b.action != "limit_buy" && b.action != "limit_sell" && b.action != "close_half" &&
            b.action != "close_position") {
            setup.problems.push_back(fmt::format("hotkey \"{}\": unknown action \"{}\"; ignored", b.key, b.action));
            continue;
        }
        const bool limit = b.action == "limit_buy" || b.action == "limit_sell";
        // The negated comparison also turns away NaN, and isfinite turns away infinity. Close
        // actions skip this test, so a quantity they lack is stored as 0 below.
        if (limit && (!b.quantity || !(*b.quantity > 0) || !std::isfinite(*b.quantity))) {
            setup.problems.push_back(
                fmt::format("hotkey \"{}\": {} needs a positive quantity; ignored", b.key, b.action));
            continue;
        }
        if (find_screen_key(*key)) {
            setup.problems.push_back(fmt::format("hotkey \"{}\": the key is taken by the screen; ignored", b.key));
            continue;
        }
        // Only accepted entries count: the first usable binding keeps the key, and one rejected
        // above leaves it free for a later entry.
        const bool taken =
            std::any_of(setup.hotkeys.begin(), setup.hotkeys.end(), [&](const Hotkey& h) { return h.key == *key; });
        if (taken) {
            setup.problems.push_back(fmt::format("hotkey \"{}\": the key is bound twice; ignored", b.key));
            continue;
        }
        setup.hotkeys.push_back({*key, b.key, b.action, b.quantity.value_or(0), b.price_offset.value_or(0)});
    }
    return setup;
}

std::string hotkey_help(const Hotkey& h) {
    std::string what = h.action;
    if (h.action == "limit_buy")
        what = fmt::format("limit buy {} at ask + {}", front::quantity_text(h.quantity),
                           front::price_text(h.price_offset));
    else if (h.action == "limit_sell")
        what = fmt::format("limit sell {} at bid - {}", front::quantity_text(h.quantity),
                           front::price_text(h.price_offset));
    else if (h.action == "close_half")
        what = "close half the position";
    else if (h.action == "close_position")
        what = "close the position";
    // The same 13-wide column as in screen_keys_help, so the rows of both line up.
    return fmt::format("{:<13} {}", h.chord, what);
}

double half_close_quantity(double size, const std::optional<Instrument>& instrument) {
    double step = 1;
    if (instrument) {
        if (instrument->quantityIncrement && *instrument->quantityIncrement > 0)
            step = *instrument->quantityIncrement;
        else if (instrument->lotSize && *instrument->lotSize > 0)
            step = *instrument->lotSize;
    }
    // A short position has a negative size: -5 with step 1 gives half 2.5, two whole steps, so 2.
    // A size of 1 gives 0.
    const double half = std::fabs(size) / 2;
    // The small allowance keeps 0.3/0.1 from flooring to 2 steps.
    const double steps = std::floor(half / step + 1e-9);
    return steps * step;
}

// On a 0.01 grid with offset 0.013, a buy at 10.00 comes to 10.013 and goes down to 10.01; a sell
// comes to 9.987 and goes up to 9.99.
double hotkey_limit_price(double quote, double offset, bool buy, const std::optional<Instrument>& instrument) {
    const double raw = buy ? quote + offset : quote - offset;
    if (instrument && instrument->priceIncrement && *instrument->priceIncrement > 0)
        return round_to_price_grid(raw, *instrument->priceIncrement, buy ? GridRounding::Down : GridRounding::Up);
    return round_to_price_grid(raw, 1e-10, GridRounding::Nearest);
}

}  // namespace quillon::tui
