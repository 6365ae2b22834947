// The screen's own keys as one table: each row is a key (or keys doing the same), its help row,
// whether the status line names it, and the ViewModel member it runs. The help overlay, `tui --help`,
// the check that no hotkey takes a screen key (read_hotkeys) and the dispatch in ViewModel::on_key
// all read it, so adding a screen key is one row in screen_keys.cpp. Pure code; one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intention.h"
#include "key_chord.h"

namespace quillon::tui {

class ViewModel;

struct ScreenKey {
    // When the status line names the key: while connected, while not, always, or never.
    enum class Shown { Never, Connected, Disconnected, Always };
    struct Hint {
        std::string_view word;  // "quit": the status line says "q quit"
        Shown shown = Shown::Never;
        int place = 0;  // the status line's order, smallest first
    };
    using Action = std::optional<Intention> (ViewModel::*)();

    std::vector<Key> keys;
    std::string_view name;  // as the help and the status line write the key: "Tab", "Up/Down, j/k"
    std::string_view help;  // the help row's text; empty when the row above says it (PgUp beside Up)
    Hint hint;
    // Null for a key only the pick lists, the search line or the y/n question read (Enter, Esc, y,
    // n): it is still the screen's, so no hotkey takes it.
    Action action = nullptr;
};

// Every screen key, in the help's order.
const std::vector<ScreenKey>& screen_keys();
// The row `key` is in, or null (a key with Alt held is never the screen's).
const ScreenKey* find_screen_key(const Key& key);
// The screen keys' help rows (the help overlay and `tui --help`): "q             quit".
const std::vector<std::string>& screen_keys_help();
// The keys the status line names: "  q quit  ? keys  Tab table ...".
const std::string& status_hints(bool connected);

}  // namespace quillon::tui
