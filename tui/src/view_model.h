// The terminal front end's view model: what the screen shows of an AppState (header, positions,
// orders, watchlist, log and status lines), what is selected, and what each key asks for. A key
// returns an Intention for the executor (intent_executor.h) to send; the broker's answer comes back
// through on_answer. Plain code with no terminal: the ncurses layer only draws frame(). One thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "config.h"
#include "key_chord.h"
#include "result.h"
#include "state.h"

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
// action, no quantity for a limit order, a key the screen already uses).
struct HotkeySetup {
    std::vector<Hotkey> hotkeys;
    std::vector<std::string> problems;
};
HotkeySetup read_hotkeys(const std::vector<HotkeyBinding>& bindings);

// What a key asks for. The order kinds reach the broker exactly once each, through the executor.
struct Intention {
    enum class Kind {
        None,
        Quit,
        Reconnect,
        PlaceOrder,        // symbol, side, quantity, order_type, limit_price
        CancelOrder,       // account, order_chain_id (symbol for the texts)
        ClosePosition,     // position_code, symbol (DXtrade's close operation)
        Search,            // text
        SwitchAccount,     // account: the loop connects again to it (not a call on this connection)
        LookupInstrument,  // symbol: the quantity step a half close needs; the key is retried after
        Subscribe,         // symbols: the watchlist changed
    };
    Kind kind = Kind::None;
    std::string symbol;
    std::string side;  // "BUY" or "SELL"
    double quantity = 0;
    std::string order_type;  // "LIMIT" or "MARKET"
    std::optional<double> limit_price;
    std::string account;
    std::string order_chain_id;
    std::string position_code;
    std::string text;
    std::vector<std::string> symbols;

    bool sends_order() const {
        return kind == Kind::PlaceOrder || kind == Kind::CancelOrder || kind == Kind::ClosePosition;
    }
    // "BUY 1 AAPL LIMIT 185.50", "cancel order 11 (MSFT)", "close AAPL (100)".
    std::string describe() const;
};

// How a piece of the screen is drawn; the ncurses layer maps each to the theme's colours.
enum class Style { Normal, Title, ColumnHeader, Selected, Live, Paper, Positive, Negative, Error, Stale, Status };

struct Span {
    std::string text;
    Style style = Style::Normal;
    friend bool operator==(const Span&, const Span&) = default;
};
// One screen row, at most the frame's width in characters.
struct Line {
    std::vector<Span> spans;
    std::string text() const;
    friend bool operator==(const Line&, const Line&) = default;
};
// Exactly `height` rows.
using Frame = std::vector<Line>;

// A table column; a narrow screen drops the highest `drop_order` first (0: never dropped).
struct Column {
    std::string title;
    int width = 0;
    int drop_order = 0;
    bool right = false;  // figures are right-aligned
};
// The indexes of the columns shown at `width` (a space between columns), in their order.
std::vector<std::size_t> fit_columns(const std::vector<Column>& columns, int width);

// Half a position's size, as a positive quantity rounded down to the instrument's quantity step
// (quantityIncrement, else lotSize, else 1); 0 when half is less than one step.
double half_close_quantity(double size, const std::optional<Instrument>& instrument);

enum class Table { Positions, Orders, Watchlist };

// The screen's own keys, one help row each (the help overlay and `tui --help`).
const std::vector<std::string>& screen_keys_help();

class ViewModel {
public:
    struct Settings {
        std::string broker;  // "ibkr" or "dxtrade": how a close is sent
        bool allow_live = false;
        std::vector<Hotkey> hotkeys;
    };
    explicit ViewModel(Settings settings);

    // The picture changed (after events were applied); keeps the selection on the same row where it can.
    // Returns a Subscribe intention when the watchlist gained symbols, else None.
    Intention update(const AppState& state, std::int64_t now_ms);
    // The stream ended or came back: a lost connection marks the picture stale.
    void set_connected(bool connected, const std::string& why = {});
    // A new connection replaced the old one (a reconnect or an account switch): `text` goes to the log.
    void new_session(const std::string& text);

    // What a key asks for; None when the key only changed the view (or asked a question).
    Intention on_key(const Key& key);
    // The broker's answer to an intention the executor sent; shown in the log line.
    // Search results open a pick list; an instrument answer retries the waiting key.
    Intention on_answer(const Intention& sent, const Result<std::string>& answer);
    void on_search(const std::string& text, const Result<std::vector<SymbolSuggest>>& found);
    Intention on_instrument(const std::string& symbol, const Result<Instrument>& instrument);
    // A request is on its way (the screen waits for its answer): shown in the status line; empty clears it.
    void set_waiting(std::string what) { waiting_ = std::move(what); }
    // A line for the log (errors, connection changes).
    void log(const std::string& text, bool error = false);

    Frame frame(int width, int height) const;

    Table focus() const { return focus_; }
    std::optional<std::string> selected_symbol() const;
    const std::vector<std::string>& watchlist() const { return watchlist_; }
    // The newest log entry (the log line also shows the one before it).
    std::string log_line() const { return history_.empty() ? std::string() : history_.front().text; }
    // The question waiting for a one-key answer (live account), or empty.
    std::string pending_question() const;
    bool stale() const { return !connected_; }

private:
    struct Overlay {
        enum class Kind { Help, Log, Accounts, SearchResults };
        Kind kind;
        std::string title;
        std::vector<std::string> rows;
        std::vector<std::string> ids;
        std::size_t selected = 0;
    };
    struct LogEntry {
        std::string text;
        bool error = false;
    };

    // The TWS adapter subscribes no market data: its watchlist stays empty and limit hotkeys have no price.
    bool no_market_data() const { return settings_.broker == "ibkr"; }
    Intention hotkey(const Hotkey& hotkey);
    Intention cancel_selected();
    Intention guard(Intention intention);
    Intention on_overlay_key(const Key& key);
    Intention on_search_key(const Key& key);
    void move(int delta);
    std::size_t row_count(Table table) const;
    // What identifies a table's row across updates (position uid or code, order id, symbol); the
    // selected row when none is given.
    std::optional<std::string> row_key(Table table, std::optional<std::size_t> row = std::nullopt) const;
    const Position* selected_position() const;
    const Order* selected_order() const;
    std::optional<double> quote_price(const std::string& symbol, bool ask) const;
    Overlay help_overlay() const;
    void rebuild_watchlist(std::vector<std::string>& added);

    Settings settings_;
    AppState state_;
    bool connected_ = true;
    std::int64_t updated_ms_ = 0;
    Table focus_ = Table::Positions;
    std::size_t selected_[3] = {0, 0, 0};
    std::size_t other_account_orders_ = 0;  // left out of the orders table
    std::vector<std::string> watchlist_;
    std::set<std::string> subscribed_;
    std::vector<std::string> user_symbols_;
    std::unordered_map<std::string, double> first_last_;  // the first last price seen, for the change
    std::unordered_map<std::string, Instrument> instruments_;
    std::optional<Key> waiting_key_;    // a half close waiting for its instrument
    std::optional<Intention> pending_;  // a live order waiting for its confirmation
    std::optional<Overlay> overlay_;
    mutable std::size_t overlay_room_ = 1;  // the overlay's rows the last frame had room for
    std::optional<std::string> search_input_;
    std::string waiting_;
    // Every entry of the session, newest first, up to kLogHistory: the log line shows the first two,
    // `l` all of them, so an answer pushed off the log line by the updates after it can still be read.
    static constexpr std::size_t kLogHistory = 500;
    std::deque<LogEntry> history_;
};

}  // namespace quillon::tui
