/*
 * Holds the table of the screen's keys and derives the look-up, the help rows and the status line
 * from it. The table and the texts are function-local statics, built on first use and unchanged
 * afterwards, so the references and row pointers handed out stay good while the program runs. A
 * row with an empty help text is left out of the help, and one with an empty hint is left out of
 * the status line, but the look-up still finds both.
 */
#include "screen_keys.h"

#include <algorithm>

#include <fmt/format.h>

#include "view_model.h"

namespace quillon::tui {

// Row order is the help's order, while the status line goes by each hint's place. A key belongs in
// one row only, since the look-up stops at the first match.
const std::vector<ScreenKey>& screen_keys() {
    using VM = ViewModel;
    using S = ScreenKey::Shown;
    // keys, name, help, status line {word, when, place}, action
    static const std::vector<ScreenKey> table{
        {{Key{Key::kUp}, Key{'k'}}, "Up/Down, j/k", "move (PgUp/PgDn, Home/End)", {}, &VM::key_up},
        {{Key{Key::kDown}, Key{'j'}}, "", "", {}, &VM::key_down},
        {{Key{Key::kPageUp}}, "", "", {}, &VM::key_page_up},
        {{Key{Key::kPageDown}}, "", "", {}, &VM::key_page_down},
        {{Key{Key::kHome}}, "", "", {}, &VM::key_first},
        {{Key{Key::kEnd}}, "", "", {}, &VM::key_last},
        {{Key{Key::kTab}}, "Tab", "next table", {"table", S::Connected, 4}, &VM::key_next_table},
        {{Key{'/'}}, "/", "search, add to watchlist", {"search", S::Connected, 5}, &VM::key_search},
        {{Key{'a'}}, "a", "choose account", {"account", S::Connected, 6}, &VM::key_accounts},
        {{Key{'c'}}, "c", "cancel selected order", {"cancel", S::Connected, 7}, &VM::key_cancel},
        {{Key{'r'}}, "r", "reconnect", {"reconnect", S::Disconnected, 1}, &VM::key_reconnect},
        {{Key{'l'}}, "l", "the log: every answer and error of the session", {"log", S::Connected, 8}, &VM::key_log},
        // The answers to the status line's y/n question, read by on_key while it waits: never a
        // hotkey, so a key pressed for something else cannot say yes.
        {{Key{'y'}, Key{'Y'}, Key{'n'}, Key{'N'}}, "y/n", "answer the question in the status line", {}, nullptr},
        {{Key{'?'}}, "?", "this help", {"keys", S::Always, 3}, &VM::key_help},
        {{Key{'q'}}, "q", "quit", {"quit", S::Always, 2}, &VM::key_quit},
        // Read by the pick lists and the search line only.
        {{Key{Key::kEnter}, Key{Key::kEscape}}, "", "", {}, nullptr},
    };
    return table;
}

// The whole Key is compared, Alt and letter case included: 'q' finds the quit row, while 'Q' or
// Alt+q finds nothing and stays free for a hotkey. A row found may have a null action, so check it
// before calling.
const ScreenKey* find_screen_key(const Key& key) {
    for (const auto& row : screen_keys())
        if (std::find(row.keys.begin(), row.keys.end(), key) != row.keys.end()) return &row;
    return nullptr;
}

const std::vector<std::string>& screen_keys_help() {
    static const std::vector<std::string> rows = [] {
        std::vector<std::string> out;
        for (const auto& row : screen_keys())
            if (!row.help.empty()) out.push_back(fmt::format("{:<13} {}", row.name, row.help));
        return out;
    }();
    return rows;
}

// Both texts are made on the first call, whichever state is asked for. Connected, the places run
// from 2 (quit) to 8 (log); disconnected, reconnect has place 1, which gives "  r reconnect  q
// quit  ? keys".
const std::string& status_hints(bool connected) {
    auto hints = [](bool on) {
        std::vector<const ScreenKey*> shown;
        for (const auto& row : screen_keys()) {
            const auto when = row.hint.shown;
            if (when == ScreenKey::Shown::Always ||
                when == (on ? ScreenKey::Shown::Connected : ScreenKey::Shown::Disconnected))
                shown.push_back(&row);
        }
        // Stable, so rows given the same place would keep their table order.
        std::stable_sort(shown.begin(), shown.end(),
                         [](const ScreenKey* a, const ScreenKey* b) { return a->hint.place < b->hint.place; });
        std::string out;
        for (const ScreenKey* row : shown) out += fmt::format("  {} {}", row->name, row->hint.word);
        return out;
    };
    static const std::string on = hints(true), off = hints(false);
    return connected ? on : off;
}

}  // namespace quillon::tui
