// The terminal front end's view model: what the screen shows of the loop's AppState (header,
// positions, orders, watchlist, log and status lines), what is selected, and what each key asks
// for. It reads the state it is given and keeps no copy: its own are the screen's order of the
// rows, the selection, the watchlist, the log, a pending live question and the open list. A key
// returns an Intention (intention.h) for the executor (intent_executor.h) to send; the broker's
// answer comes back through on_answer. The screen's keys are one table (screen_keys.h), the frame
// is built in frame.cpp. Plain code with no terminal: the ncurses layer only draws frame(). One thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "capabilities.h"
#include "close_plan.h"
#include "frame.h"
#include "hotkeys.h"
#include "intention.h"
#include "key_chord.h"
#include "result.h"
#include "screen_keys.h"
#include "state.h"

namespace quillon::tui {

enum class Table { Positions, Orders, Watchlist };

// The symbol an order is for (its own instrument, else its first leg's), "?" when none.
std::string order_symbol(const Order& order);

// What the view model reads of the time: the wall clock for the log's times, a steady one for how
// long a question or a paste has been waiting (a clock set back must not keep a question open).
struct ClockReading {
    std::int64_t wall_ms = 0;    // since the epoch
    std::int64_t steady_ms = 0;  // from any fixed point
};
// The system's clocks.
ClockReading system_clock_reading();

class ViewModel {
public:
    struct Settings {
        BrokerCapabilities capabilities;  // of the connection: quotes, how a position closes
        bool allow_live = false;
        std::vector<Hotkey> hotkeys;
        // Order actions on a paper account ask y/n too (a live account always asks).
        bool confirm_paper = false;
        // A question unanswered this long is withdrawn and nothing is sent.
        std::chrono::milliseconds question_timeout{30000};
        // Keys arriving this soon after a question is asked, or after a paste ends, were typed
        // ahead of it or came with the paste: they are dropped, so none of them answers.
        std::chrono::milliseconds typeahead_grace{200};
        std::function<ClockReading()> clock = &system_clock_reading;
    };
    explicit ViewModel(Settings settings);

    // The picture changed: `change` says what, merged over every event applied since the last call
    // (changes_between for a new connection's picture, nothing for the first one). The view model
    // reads `state` from now on, so it must outlive the view model's use of it, and every change
    // to it must be followed by update before the next frame or key. Orders whose status changed
    // go to the log; each table keeps its selection on the same row where it can. Returns a
    // Subscribe intention when the watchlist gained symbols.
    std::optional<Intention> update(const AppState& state, const StateChange& change, std::int64_t now_ms);
    std::optional<Intention> update(const AppState&& state, const StateChange& change, std::int64_t now_ms) = delete;
    // The stream ended or came back: a lost connection marks the picture stale.
    void set_connected(bool connected, const std::string& why = {});
    // A new connection replaced the old one (a reconnect or an account switch): `text` goes to the log.
    void new_session(const std::string& text);
    // A notice about the link (already applied to the state): logged, its state shown in the status
    // line. Lost marks the picture stale until a notice says the link is back; back with the
    // market data lost asks for the quotes again (the returned Subscribe).
    std::optional<Intention> on_connection(const ConnectionNotice& notice);
    // What the status line says of reconnecting ("reconnecting in 2 s (attempt 2)"); empty clears it.
    void set_reconnecting(std::string what) { reconnecting_ = std::move(what); }

    // What a key asks for; nothing when the key only changed the view (or asked a question). The
    // keys between Key::kPasteBegin and Key::kPasteEnd were pasted: they act on nothing (the text
    // goes into the search line when it is open, else it is dropped with a log entry).
    std::optional<Intention> on_key(const Key& key);
    // Time passed: a question unanswered for question_timeout is withdrawn ("Not confirmed: ... was
    // not sent"), a paste whose end never came is closed. True when the frame changed.
    bool tick();
    // How many y/n questions were asked so far: when it grows, the loop discards the keys already
    // waiting in the terminal, so that nothing typed before the question answers it.
    std::uint64_t questions_asked() const { return questions_asked_; }
    // The broker's answer to an intention the executor sent; shown in the log line.
    void on_answer(const Intention& sent, const Result<OrderOutcome>& outcome);
    // Search results open a pick list; an instrument answer retries the key waiting for it.
    void on_search(const std::string& text, const Result<std::vector<SymbolSuggest>>& found);
    std::optional<Intention> on_instrument(const std::string& symbol, const Result<Instrument>& instrument);
    // A request is on its way (the screen waits for its answer): shown in the status line; empty clears it.
    void set_waiting(std::string what) { waiting_ = std::move(what); }
    // A line for the log (errors, connection changes), kept shown through shown_text.
    void log(const std::string& text, bool error = false);

    Frame frame(int width, int height) const;

    Table focus() const { return focus_; }
    std::optional<std::string> selected_symbol() const;
    const std::vector<std::string>& watchlist() const { return watchlist_; }
    // The newest log entry (the log line also shows the one before it).
    std::string log_line() const { return history_.empty() ? std::string() : history_.front().text; }
    // The question waiting for a one-key answer (live account, or paper with confirm_paper), or empty.
    std::string pending_question() const;
    bool stale() const { return !connected_; }

private:
    // The key table names the key actions below.
    friend const std::vector<ScreenKey>& screen_keys();

    struct Overlay {
        enum class Kind { Help, Log, Accounts, SearchResults };
        Kind kind;
        std::string title;
        std::vector<std::string> rows;
        std::vector<std::string> ids;  // a pick list's: what Enter picks
        std::size_t selected = 0;
    };

    // The TWS adapter subscribes no market data: its watchlist stays empty and limit hotkeys have no price.
    bool no_market_data() const { return !settings_.capabilities.quotes; }

    // The screen keys' actions (screen_keys.cpp).
    std::optional<Intention> key_up() { return move(-1); }
    std::optional<Intention> key_down() { return move(1); }
    std::optional<Intention> key_page_up() { return move(-10); }
    std::optional<Intention> key_page_down() { return move(10); }
    std::optional<Intention> key_first() { return move(-static_cast<int>(row_count(focus_))); }
    std::optional<Intention> key_last() { return move(static_cast<int>(row_count(focus_))); }
    std::optional<Intention> key_next_table();
    std::optional<Intention> key_search();
    std::optional<Intention> key_accounts();
    std::optional<Intention> key_cancel();
    std::optional<Intention> key_reconnect();
    std::optional<Intention> key_log();
    std::optional<Intention> key_help();
    std::optional<Intention> key_quit() { return Intention::Quit{}; }

    ClockReading now() const { return settings_.clock(); }
    // A key past the paste and type-ahead checks.
    std::optional<Intention> dispatch(const Key& key);
    void on_paste_key(const Key& key);
    void end_paste();
    // Puts the question to the user: its answer comes as the next key typed after the grace.
    void ask(Intention intention);
    std::optional<Intention> hotkey(const Hotkey& hotkey);
    // Says why a close cannot be sent; true when there was such a reason.
    bool refused_close(const std::variant<const Position*, front::CloseRefusal>& found, const std::string& symbol);
    // The request as a ticket for the current account, or nothing (said in the log) when it cannot
    // go now.
    std::optional<Intention> guard(decltype(front::OrderTicket::request) request);
    std::optional<Intention> close(const std::string& symbol, std::optional<double> quantity);
    std::optional<Intention> on_overlay_key(const Key& key);
    std::optional<Intention> on_search_key(const Key& key);
    // Moves the focused table's selection by `delta` rows, stopping at either end; asks for nothing.
    std::optional<Intention> move(int delta);
    // Selects a table's row and remembers which row it is, so that update finds it again after
    // the state changed under the old row order.
    void select(Table table, std::size_t row);
    std::size_t row_count(Table table) const;
    // What identifies a table's row across updates (position uid or code, order id, symbol).
    std::optional<std::string> row_key(Table table, std::size_t row) const;
    void sort_rows();
    void log_order_news(const StateChange& change);
    // "Fill: BUY 40 AAPL @ 185.40 (order 1003)" for each execution first seen in `change`.
    void log_fills(const StateChange& change);
    const Position* selected_position() const;
    const Order* selected_order() const;
    // An order by its place in state_->orders followed by state_->finished_orders.
    const Order& order_at(std::size_t at) const;
    std::optional<double> quote_price(const std::string& symbol, bool ask) const;
    std::optional<Instrument> known_instrument(const std::string& symbol) const;
    void rebuild_watchlist(std::vector<std::string>& added);

    // The frame's parts that read the view model (frame.cpp).
    TableView positions_view() const;
    TableView orders_view() const;
    TableView watchlist_view() const;
    Line status_line(int width) const;

    Settings settings_;
    const AppState* state_;  // never null: an empty picture until the first update
    // The screen's order of the rows: indexes into state_->positions, and into the working orders
    // followed by the finished ones (order_at) of the current account's orders only.
    std::vector<std::size_t> positions_;
    std::vector<std::size_t> orders_;
    bool connected_ = true;
    std::optional<ConnectionNotice> notice_;  // the latest about the link, shown in the status line
    std::string reconnecting_;
    std::set<std::string> fills_logged_;  // execution ids: a commission coming later is no new fill
    std::int64_t updated_ms_ = 0;
    Table focus_ = Table::Positions;
    std::array<std::size_t, 3> selected_{};
    std::array<std::optional<std::string>, 3> selected_keys_;  // row_key of each selected row
    std::size_t other_account_orders_ = 0;                     // left out of the orders table
    std::vector<std::string> watchlist_;
    std::set<std::string> subscribed_;
    std::vector<std::string> user_symbols_;
    std::unordered_map<std::string, double> first_last_;     // the first last price seen, for the change
    std::unordered_map<std::string, Instrument> looked_up_;  // instrument answers (an empty one for a failure)
    std::optional<Key> waiting_key_;                         // a half close waiting for its instrument
    std::optional<Intention> pending_;                       // an order action waiting for its y/n
    std::int64_t asked_ms_ = 0;                              // steady clock: when pending_ was asked
    std::uint64_t questions_asked_ = 0;
    std::int64_t quiet_until_ms_ = 0;  // steady clock: keys before it are dropped (type-ahead grace)
    // A paste under way: what of it the search line may take, how many keys came, the last one's time.
    struct Paste {
        std::string text;
        std::size_t keys = 0;
        std::int64_t last_ms = 0;
    };
    std::optional<Paste> paste_;
    std::optional<Overlay> overlay_;
    mutable std::size_t overlay_room_ = 1;  // the overlay's rows the last frame had room for
    std::optional<std::string> search_input_;
    std::string waiting_;
    // Every entry of the session, newest first, up to kLogHistory: the log line shows the first two,
    // `l` all of them, so an answer pushed off the log line by the updates after it can still be read.
    static constexpr std::size_t kLogHistory = 500;
    std::deque<LogEntry> history_;
};

// An order's side as the screen writes it ("?" when the order does not tell).
std::string order_side_text(const Order& order);

}  // namespace quillon::tui
