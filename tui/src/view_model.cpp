#include "view_model.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "figure_text.h"
#include "record_figures.h"
#include "text.h"
#include "order_answer.h"
#include "types.h"

namespace quillon::tui {

namespace {

using front::price_text;
using front::quantity_text;

// Keys the screen itself uses; a hotkey cannot take them.
bool screen_key(const Key& key) {
    if (key.alt) return false;
    switch (key.code) {
        case 'j':
        case 'k':
        case '/':
        case 'a':
        case 'c':
        case 'q':
        case '?':
        case 'r':
        case 'l':
        case Key::kTab:
        case Key::kEnter:
        case Key::kEscape:
        case Key::kUp:
        case Key::kDown:
        case Key::kPageUp:
        case Key::kPageDown:
        case Key::kHome:
        case Key::kEnd: return true;
        default: return false;
    }
}

std::string order_symbol(const Order& order) {
    if (order.instrument) return *order.instrument;
    if (const OrderLeg* leg = first_leg(order); leg && leg->instrument) return *leg->instrument;
    return "?";
}

std::string order_side_text(const Order& order) { return order_side(order).value_or("?"); }

std::string opt_price(const std::optional<double>& v) { return v ? price_text(*v) : ""; }
// A stop or market order from TWS carries a limit price of 0, meaning none: shown empty, since
// 0.00 would read as the order's price.
std::string order_price_text(const Order& order) {
    const auto price = order_price(order);
    if (price && *price == 0 && order.type != "LIMIT") return "";
    return opt_price(price);
}
std::string opt_quantity(const std::optional<double>& v) { return v ? quantity_text(*v) : ""; }

// Characters in a UTF-8 text.
int text_width(std::string_view text) { return static_cast<int>(char_count(text)); }

// Pads or cuts `text` to exactly `width` characters.
std::string fit(const std::string& text, int width, bool right = false) {
    if (width <= 0) return {};
    std::string body(first_chars(text, static_cast<std::size_t>(width)));
    const std::string pad(static_cast<std::size_t>(width - text_width(body)), ' ');
    return right ? pad + body : body + pad;
}

int line_width(const Line& line) {
    int n = 0;
    for (const auto& s : line.spans) n += text_width(s.text);
    return n;
}

// Cuts or pads a line to exactly `width` characters.
Line fit_line(Line line, int width) {
    Line out;
    int left = width;
    for (auto& s : line.spans) {
        if (left <= 0) break;
        const int n = text_width(s.text);
        if (n <= left) {
            left -= n;
            out.spans.push_back(std::move(s));
        } else {
            out.spans.push_back({fit(s.text, left), s.style});
            left = 0;
        }
    }
    if (left > 0) out.spans.push_back({std::string(static_cast<std::size_t>(left), ' '), Style::Normal});
    return out;
}

Line plain(std::string text, Style style = Style::Normal) { return Line{{{std::move(text), style}}}; }

std::string clock_text(std::int64_t ms) {
    if (ms <= 0) return "--:--:--";
    const std::string iso = epoch_ms_to_iso(ms);
    return iso.size() >= 19 ? iso.substr(11, 8) : iso;
}

const std::vector<Column> kPositionColumns{
    {"Symbol", 10, 0, false}, {"Side", 5, 3, false}, {"Qty", 10, 0, true},
    {"Avg", 11, 2, true},     {"Cost", 12, 4, true}, {"Last", 11, 1, true},
};
const std::vector<Column> kOrderColumns{
    {"Id", 8, 5, false},    {"Symbol", 10, 0, false}, {"Side", 5, 0, false},
    {"Type", 10, 3, false}, {"Qty", 8, 0, true},      {"Price", 11, 1, true},
    {"Filled", 8, 6, true}, {"Status", 10, 2, false}, {"TIF", 4, 7, false},
};
const std::vector<Column> kWatchColumns{
    {"Symbol", 10, 0, false}, {"Bid", 11, 0, true}, {"Ask", 11, 0, true}, {"Last", 11, 1, true}, {"Chg", 9, 2, true},
};

// Each column as wide as its widest cell, so that no figure loses digits to its column.
std::vector<Column> widened(std::vector<Column> columns, const std::vector<std::vector<std::string>>& rows) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
        columns[c].width = std::max(columns[c].width, text_width(columns[c].title));
        for (const auto& row : rows) columns[c].width = std::max(columns[c].width, text_width(row[c]));
    }
    return columns;
}

// Whole columns only: one that does not fit in `width` is left out with those after it, since a
// figure cut short would read as another figure.
Line table_row(const std::vector<Column>& columns, const std::vector<std::size_t>& shown,
               const std::vector<std::string>& cells, Style style, int width) {
    std::string text;
    int used = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Column& c = columns[shown[i]];
        const int need = c.width + (i ? 1 : 0);
        if (used + need > width) break;
        if (i) text += ' ';
        text += fit(cells[shown[i]], c.width, c.right);
        used += need;
    }
    return plain(std::move(text), style);
}

// Whether an order is the account's (one that names no account is taken to be).
bool of_account(const Order& order, const std::optional<std::string>& account) {
    return !account || !order.account || order.account->empty() || *order.account == *account;
}

// Order ids are numbers on both brokers: shorter first keeps 9 ahead of 10.
bool id_less(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const std::string& x = a ? *a : std::string();
    const std::string& y = b ? *b : std::string();
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

// Positions by symbol; orders still working ahead of finished ones, then by symbol and id.
void sort_rows(AppState& state) {
    std::stable_sort(state.positions.begin(), state.positions.end(), [](const Position& a, const Position& b) {
        return position_symbol(a).value_or("") < position_symbol(b).value_or("");
    });
    std::stable_sort(state.orders.begin(), state.orders.end(), [](const Order& a, const Order& b) {
        const bool a_done = a.finalStatus.value_or(false), b_done = b.finalStatus.value_or(false);
        if (a_done != b_done) return b_done;
        const std::string sa = order_symbol(a), sb = order_symbol(b);
        if (sa != sb) return sa < sb;
        return id_less(a.orderId, b.orderId);
    });
}

}  // namespace

// --- hotkeys ---------------------------------------------------------------------------------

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
        if (limit && (!b.quantity || !(*b.quantity > 0) || !std::isfinite(*b.quantity))) {
            setup.problems.push_back(
                fmt::format("hotkey \"{}\": {} needs a positive quantity; ignored", b.key, b.action));
            continue;
        }
        if (screen_key(*key)) {
            setup.problems.push_back(fmt::format("hotkey \"{}\": the key is taken by the screen; ignored", b.key));
            continue;
        }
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

std::string Intention::describe() const {
    switch (kind) {
        case Kind::PlaceOrder: {
            std::string out = fmt::format("{} {} {} {}", side, quantity_text(quantity), symbol, order_type);
            if (limit_price) out += " " + price_text(*limit_price);
            return out;
        }
        case Kind::CancelOrder: return fmt::format("cancel order {} ({})", order_chain_id, symbol);
        case Kind::ClosePosition: return fmt::format("close {} ({})", symbol, position_code);
        case Kind::Search: return fmt::format("search \"{}\"", text);
        case Kind::SwitchAccount: return fmt::format("switch to {}", account);
        case Kind::LookupInstrument: return fmt::format("instrument {}", symbol);
        case Kind::Subscribe: return "quotes";
        default: return {};
    }
}

std::string Line::text() const {
    std::string out;
    for (const auto& s : spans) out += s.text;
    return out;
}

std::vector<std::size_t> fit_columns(const std::vector<Column>& columns, int width) {
    std::vector<std::size_t> shown(columns.size());
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = i;
    auto total = [&] {
        int sum = shown.empty() ? 0 : static_cast<int>(shown.size()) - 1;
        for (auto i : shown) sum += columns[i].width;
        return sum;
    };
    while (total() > width) {
        auto worst = std::max_element(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
            return columns[a].drop_order < columns[b].drop_order;
        });
        if (worst == shown.end() || columns[*worst].drop_order == 0) break;
        shown.erase(worst);
    }
    return shown;
}

double half_close_quantity(double size, const std::optional<Instrument>& instrument) {
    double step = 1;
    if (instrument) {
        if (instrument->quantityIncrement && *instrument->quantityIncrement > 0)
            step = *instrument->quantityIncrement;
        else if (instrument->lotSize && *instrument->lotSize > 0)
            step = *instrument->lotSize;
    }
    const double half = std::fabs(size) / 2;
    // The small allowance keeps 0.3/0.1 from flooring to 2 steps.
    const double steps = std::floor(half / step + 1e-9);
    return steps * step;
}

const std::vector<std::string>& screen_keys_help() {
    static const std::vector<std::string> rows{"Up/Down, j/k  move (PgUp/PgDn, Home/End)",
                                               "Tab           next table",
                                               "/             search, add to watchlist",
                                               "a             choose account",
                                               "c             cancel selected order",
                                               "r             reconnect",
                                               "l             the log: every answer and error of the session",
                                               "?             this help",
                                               "q             quit"};
    return rows;
}

// --- the view model ----------------------------------------------------------------------------

ViewModel::ViewModel(Settings settings) : settings_(std::move(settings)) {}

void ViewModel::rebuild_watchlist(std::vector<std::string>& added) {
    std::vector<std::string> list;
    auto add = [&](const std::string& s) {
        if (s.empty() || s == "?" || std::find(list.begin(), list.end(), s) != list.end()) return;
        list.push_back(s);
    };
    for (const auto& p : state_.positions)
        if (auto s = position_symbol(p)) add(*s);
    for (const auto& o : state_.orders) add(order_symbol(o));
    for (const auto& s : user_symbols_) add(s);
    for (const auto& s : list)
        if (subscribed_.insert(s).second) added.push_back(s);
    watchlist_ = std::move(list);
}

Intention ViewModel::update(const AppState& state, std::int64_t now_ms) {
    // Each table keeps its selected row by identity when rows come and go, so that a key pressed
    // after an update acts on the row the user chose, not on whatever slid into its place.
    const std::optional<std::string> old_keys[3] = {row_key(Table::Positions), row_key(Table::Orders),
                                                    row_key(Table::Watchlist)};
    const std::optional<std::string> old_account = state_.current_account_id();
    // What the broker did to the orders since the last picture (a fill, a rejection, a cancel).
    std::vector<std::string> order_news;
    bool order_rejected = false;
    if (updated_ms_ != 0 && state.current_account_id() == old_account) {
        std::unordered_map<std::string, std::string> before;
        for (const auto& o : state_.orders)
            if (o.orderId) before[*o.orderId] = o.status.value_or("");
        for (const auto& o : state.orders) {
            if (!o.orderId || !of_account(o, old_account)) continue;
            auto it = before.find(*o.orderId);
            const std::string status = o.status.value_or("");
            if (it != before.end() && it->second == status) continue;
            order_news.push_back(fmt::format("Order {} {} {}: {}", *o.orderId, order_side_text(o), order_symbol(o),
                                             status.empty() ? "?" : status));
            if (status.find("REJECT") != std::string::npos) order_rejected = true;
        }
    }
    state_ = state;
    sort_rows(state_);
    // TWS lists the open orders of every account of the login: the screen shows the current
    // account's, so that what is listed (and what `c` cancels) belongs to the account in the header.
    other_account_orders_ = 0;
    if (const auto current = state_.current_account_id()) {
        const auto elsewhere = std::stable_partition(state_.orders.begin(), state_.orders.end(),
                                                     [&](const Order& o) { return of_account(o, current); });
        other_account_orders_ = static_cast<std::size_t>(state_.orders.end() - elsewhere);
        state_.orders.erase(elsewhere, state_.orders.end());
    }
    if (!order_news.empty()) log(fmt::format("{}", fmt::join(order_news, "; ")), order_rejected);
    updated_ms_ = now_ms;
    if (pending_ && state_.current_account_id() != old_account) {
        log(fmt::format("The account changed: {} was not sent", pending_->describe()), true);
        pending_.reset();
    }
    for (const auto& i : state_.instruments)
        if (i.symbol) instruments_[*i.symbol] = i;
    for (const auto& [symbol, quote] : state_.quotes)
        if (quote.last && !first_last_.count(symbol)) first_last_[symbol] = *quote.last;
    std::vector<std::string> added;
    rebuild_watchlist(added);
    for (std::size_t t = 0; t < 3; ++t) {
        const auto table = static_cast<Table>(t);
        const std::size_t n = row_count(table);
        if (old_keys[t]) {
            for (std::size_t i = 0; i < n; ++i)
                if (row_key(table, i) == old_keys[t]) {
                    selected_[t] = i;
                    break;
                }
        }
        if (selected_[t] >= n) selected_[t] = n ? n - 1 : 0;
    }
    if (added.empty()) return {};
    Intention sub;
    sub.kind = Intention::Kind::Subscribe;
    sub.symbols = watchlist_;
    return sub;
}

std::optional<std::string> ViewModel::row_key(Table table, std::optional<std::size_t> row) const {
    const std::size_t i = row.value_or(selected_[static_cast<std::size_t>(table)]);
    switch (table) {
        case Table::Positions:
            if (i < state_.positions.size()) {
                const Position& p = state_.positions[i];
                if (p.uid) return *p.uid;
                if (p.positionKey && p.positionKey->positionCode) return *p.positionKey->positionCode;
                return position_symbol(p);
            }
            break;
        case Table::Orders:
            if (i < state_.orders.size()) return state_.orders[i].orderId;
            break;
        case Table::Watchlist:
            if (i < watchlist_.size()) return watchlist_[i];
            break;
    }
    return std::nullopt;
}

void ViewModel::set_connected(bool connected, const std::string& why) {
    if (connected == connected_) return;
    connected_ = connected;
    if (!connected) {
        pending_.reset();
        log(why.empty() ? "Connection lost" : why, true);
    } else {
        new_session("Connected");
    }
}

void ViewModel::new_session(const std::string& text) {
    connected_ = true;
    subscribed_.clear();  // the new connection has no quote subscriptions yet
    log(text);
}

void ViewModel::log(const std::string& text, bool error) {
    history_.push_front({text, error});
    if (history_.size() > kLogHistory) history_.pop_back();
}

std::size_t ViewModel::row_count(Table table) const {
    switch (table) {
        case Table::Positions: return state_.positions.size();
        case Table::Orders: return state_.orders.size();
        case Table::Watchlist: return watchlist_.size();
    }
    return 0;
}

const Position* ViewModel::selected_position() const {
    const std::size_t i = selected_[0];
    return i < state_.positions.size() ? &state_.positions[i] : nullptr;
}

const Order* ViewModel::selected_order() const {
    const std::size_t i = selected_[1];
    return i < state_.orders.size() ? &state_.orders[i] : nullptr;
}

std::optional<std::string> ViewModel::selected_symbol() const {
    switch (focus_) {
        case Table::Positions:
            if (const Position* p = selected_position()) return position_symbol(*p);
            break;
        case Table::Orders:
            if (const Order* o = selected_order()) return order_symbol(*o);
            break;
        case Table::Watchlist:
            if (selected_[2] < watchlist_.size()) return watchlist_[selected_[2]];
            break;
    }
    return std::nullopt;
}

std::optional<double> ViewModel::quote_price(const std::string& symbol, bool ask) const {
    auto it = state_.quotes.find(symbol);
    if (it == state_.quotes.end()) return std::nullopt;
    return ask ? it->second.ask : it->second.bid;
}

void ViewModel::move(int delta) {
    const auto t = static_cast<std::size_t>(focus_);
    const auto n = static_cast<long>(row_count(focus_));
    if (n == 0) return;
    selected_[t] = static_cast<std::size_t>(std::clamp(static_cast<long>(selected_[t]) + delta, 0L, n - 1));
}

std::string ViewModel::pending_question() const {
    if (!pending_) return {};
    return fmt::format("LIVE {}: send {} on {}? y/n",
                       pending_->kind == Intention::Kind::PlaceOrder ? "order" : "request", pending_->describe(),
                       state_.current_account ? state_.current_account->id : "?");
}

// Every order action passes here: refused while disconnected or without an account, asked about
// on a live account, sent at once on a paper account.
Intention ViewModel::guard(Intention intention) {
    if (!connected_) {
        log(fmt::format("Not connected: {} was not sent (r reconnects)", intention.describe()), true);
        return {};
    }
    if (!state_.current_account) {
        log(fmt::format("No account: {} was not sent", intention.describe()), true);
        return {};
    }
    if (!state_.current_account->is_paper()) {
        pending_ = std::move(intention);
        return {};
    }
    return intention;
}

Intention ViewModel::hotkey(const Hotkey& hk) {
    const auto symbol = selected_symbol();
    if (!symbol) {
        log(fmt::format("{}: select a row first; nothing was sent", hk.chord), true);
        return {};
    }
    Intention i;
    i.symbol = *symbol;
    if (hk.action == "limit_buy" || hk.action == "limit_sell") {
        const bool buy = hk.action == "limit_buy";
        const auto price = quote_price(*symbol, buy);
        if (!price) {
            log(fmt::format("No {} for {}{}: nothing was sent", buy ? "ask" : "bid", *symbol,
                            no_market_data() ? " (the TWS connection gives no quotes)" : ""),
                true);
            return {};
        }
        i.kind = Intention::Kind::PlaceOrder;
        i.side = buy ? "BUY" : "SELL";
        i.quantity = hk.quantity;
        i.order_type = "LIMIT";
        i.limit_price = buy ? *price + hk.price_offset : *price - hk.price_offset;
        if (!(*i.limit_price > 0)) {
            log(fmt::format("{} {}: the price would be {}; nothing was sent", hk.action, *symbol,
                            price_text(*i.limit_price)),
                true);
            return {};
        }
        return guard(std::move(i));
    }
    // Closing acts on the position in the selected row's symbol.
    std::vector<const Position*> found;
    for (const auto& p : state_.positions)
        if (position_symbol(p) == *symbol && p.quantity && *p.quantity != 0) found.push_back(&p);
    if (found.empty()) {
        log(fmt::format("No open position in {}: nothing was sent", *symbol), true);
        return {};
    }
    if (found.size() > 1) {
        log(fmt::format("{} has {} open positions: close them one by one; nothing was sent", *symbol, found.size()),
            true);
        return {};
    }
    const Position& position = *found.front();
    const double size = *position.quantity;
    if (hk.action == "close_half") {
        auto inst = instruments_.find(*symbol);
        if (inst == instruments_.end()) {
            waiting_key_ = hk.key;
            Intention look;
            look.kind = Intention::Kind::LookupInstrument;
            look.symbol = *symbol;
            return look;
        }
        const double half = half_close_quantity(size, inst->second);
        if (half <= 0) {
            log(fmt::format("Half of {} {} is less than one step: nothing was sent", quantity_text(size), *symbol),
                true);
            return {};
        }
        i.kind = Intention::Kind::PlaceOrder;
        i.side = size > 0 ? "SELL" : "BUY";
        i.quantity = half;
        i.order_type = "MARKET";
        return guard(std::move(i));
    }
    // close_position: the broker's close operation on a web terminal, an opposite market order on TWS.
    if (settings_.broker == "ibkr") {
        i.kind = Intention::Kind::PlaceOrder;
        i.side = size > 0 ? "SELL" : "BUY";
        i.quantity = std::fabs(size);
        i.order_type = "MARKET";
        return guard(std::move(i));
    }
    if (!position.positionKey || !position.positionKey->positionCode) {
        log(fmt::format("The position in {} has no position code to close it by; nothing was sent", *symbol), true);
        return {};
    }
    i.kind = Intention::Kind::ClosePosition;
    i.position_code = *position.positionKey->positionCode;
    return guard(std::move(i));
}

Intention ViewModel::cancel_selected() {
    if (focus_ != Table::Orders) {
        log("c cancels the selected order: Tab to the orders table first", true);
        return {};
    }
    const Order* o = selected_order();
    if (!o) {
        log("No order selected: nothing was sent", true);
        return {};
    }
    if (o->finalStatus.value_or(false)) {
        log(fmt::format("Order {} is {}: nothing was sent", o->orderId.value_or("?"), o->status.value_or("final")),
            true);
        return {};
    }
    Intention i;
    i.kind = Intention::Kind::CancelOrder;
    i.symbol = order_symbol(*o);
    // The account acted on is the current one, as the command line's cancel does.
    i.account = state_.current_account ? state_.current_account->id : o->account.value_or("");
    i.order_chain_id = o->orderChainId.value_or(o->orderId.value_or(""));
    if (i.order_chain_id.empty()) {
        log("The selected order has no id: nothing was sent", true);
        return {};
    }
    return guard(std::move(i));
}

ViewModel::Overlay ViewModel::help_overlay() const {
    Overlay o{Overlay::Kind::Help, "Keys (Up/Down scroll, any other key closes)", {}, {}, 0};
    o.rows = screen_keys_help();
    for (const auto& h : settings_.hotkeys) {
        std::string what = h.action;
        if (h.action == "limit_buy")
            what = fmt::format("limit buy {} at ask + {}", quantity_text(h.quantity), price_text(h.price_offset));
        else if (h.action == "limit_sell")
            what = fmt::format("limit sell {} at bid - {}", quantity_text(h.quantity), price_text(h.price_offset));
        else if (h.action == "close_half")
            what = "close half the position";
        else if (h.action == "close_position")
            what = "close the position";
        o.rows.push_back(fmt::format("{:<13} {}", h.chord, what));
    }
    return o;
}

Intention ViewModel::on_overlay_key(const Key& key) {
    Overlay& o = *overlay_;
    if (o.kind == Overlay::Kind::Help || o.kind == Overlay::Kind::Log) {
        if ((key.code == Key::kUp || key.code == 'k') && !key.alt) {
            if (o.selected > 0) --o.selected;
        } else if ((key.code == Key::kDown || key.code == 'j') && !key.alt) {
            if (o.selected + overlay_room_ < o.rows.size()) ++o.selected;
        } else {
            overlay_.reset();
        }
        return {};
    }
    if (key.code == Key::kEscape || (key.code == 'q' && !key.alt)) {
        overlay_.reset();
        return {};
    }
    if ((key.code == Key::kUp || key.code == 'k') && o.selected > 0) --o.selected;
    if ((key.code == Key::kDown || key.code == 'j') && o.selected + 1 < o.rows.size()) ++o.selected;
    if (key.code != Key::kEnter || o.ids.empty()) return {};
    const std::string id = o.ids[o.selected];
    const Overlay::Kind kind = o.kind;
    overlay_.reset();
    if (kind == Overlay::Kind::SearchResults) {
        if (std::find(user_symbols_.begin(), user_symbols_.end(), id) == user_symbols_.end())
            user_symbols_.push_back(id);
        std::vector<std::string> added;
        rebuild_watchlist(added);
        log(fmt::format("{} added to the watchlist", id));
        focus_ = Table::Watchlist;
        auto it = std::find(watchlist_.begin(), watchlist_.end(), id);
        selected_[2] = static_cast<std::size_t>(it - watchlist_.begin());
        if (added.empty()) return {};
        Intention sub;
        sub.kind = Intention::Kind::Subscribe;
        sub.symbols = watchlist_;
        return sub;
    }
    // Accounts
    for (const auto& a : state_.accounts) {
        if (a.id != id) continue;
        if (state_.current_account && state_.current_account->id == id) return {};
        if (!a.is_paper() && !settings_.allow_live) {
            log(fmt::format("{} is a LIVE account: set allow_live = true under [account] to use it", id), true);
            return {};
        }
        if (!connected_) {
            log("Not connected: r reconnects", true);
            return {};
        }
        Intention i;
        i.kind = Intention::Kind::SwitchAccount;
        i.account = id;
        return i;
    }
    return {};
}

Intention ViewModel::on_search_key(const Key& key) {
    std::string& text = *search_input_;
    if (key.code == Key::kEscape) {
        search_input_.reset();
        return {};
    }
    if (key.code == Key::kEnter) {
        Intention i;
        i.kind = Intention::Kind::Search;
        i.text = text;
        search_input_.reset();
        if (i.text.empty()) return {};
        return i;
    }
    if (key.code == Key::kBackspace || key.code == 127 || key.code == 8) {
        if (!text.empty()) text.pop_back();  // only printable ASCII is typed in
        return {};
    }
    if (!key.alt && key.code >= 32 && key.code < 127) text += static_cast<char>(key.code);
    return {};
}

Intention ViewModel::on_key(const Key& key) {
    if (key.code == Key::kResize) return {};
    if (pending_) {
        Intention sent = std::move(*pending_);
        pending_.reset();
        if (!key.alt && (key.code == 'y' || key.code == 'Y')) return sent;
        log(fmt::format("Not confirmed: {} was not sent", sent.describe()));
        return {};
    }
    if (search_input_) return on_search_key(key);
    if (overlay_) return on_overlay_key(key);
    for (const auto& h : settings_.hotkeys)
        if (h.key == key) return hotkey(h);
    if (key.alt) return {};
    switch (key.code) {
        case 'q': {
            Intention i;
            i.kind = Intention::Kind::Quit;
            return i;
        }
        case Key::kUp:
        case 'k': move(-1); return {};
        case Key::kDown:
        case 'j': move(1); return {};
        case Key::kPageUp: move(-10); return {};
        case Key::kPageDown: move(10); return {};
        case Key::kHome: move(-static_cast<int>(row_count(focus_))); return {};
        case Key::kEnd: move(static_cast<int>(row_count(focus_))); return {};
        case Key::kTab: focus_ = static_cast<Table>((static_cast<int>(focus_) + 1) % 3); return {};
        case '/': search_input_ = std::string(); return {};
        case '?': overlay_ = help_overlay(); return {};
        case 'l': {
            Overlay o{Overlay::Kind::Log, "Log, newest first (Up/Down scroll, any other key closes)", {}, {}, 0};
            for (const auto& entry : history_) o.rows.push_back((entry.error ? "! " : "  ") + entry.text);
            if (o.rows.empty()) o.rows.push_back("(nothing yet)");
            overlay_ = std::move(o);
            return {};
        }
        case 'c': return cancel_selected();
        case 'r': {
            if (connected_) {
                log("Connected already");
                return {};
            }
            Intention i;
            i.kind = Intention::Kind::Reconnect;
            return i;
        }
        case 'a': {
            Overlay o{Overlay::Kind::Accounts, "Accounts (Enter switches, Esc closes)", {}, {}, 0};
            for (const auto& a : state_.accounts) {
                const bool current = state_.current_account && state_.current_account->id == a.id;
                if (current) o.selected = o.rows.size();
                o.rows.push_back(fmt::format("{} {:<16} {:<5} {}", current ? '*' : ' ', a.id,
                                             a.is_paper() ? "PAPER" : "LIVE", a.currency.value_or("")));
                o.ids.push_back(a.id);
            }
            if (o.rows.empty()) o.rows.push_back("(no accounts known)");
            overlay_ = std::move(o);
            return {};
        }
        default: return {};
    }
}

Intention ViewModel::on_answer(const Intention& sent, const Result<std::string>& answer) {
    const std::string what = sent.describe();
    if (!answer) {
        log(fmt::format("Refused: {}: {}", what, answer.error().to_string()), true);
        return {};
    }
    switch (sent.kind) {
        case Intention::Kind::Subscribe: break;
        default: {
            // A web terminal answers with a document naming the order; TWS with a sentence.
            if (const auto id = front::answered_order_id(*answer)) {
                log(fmt::format("Accepted: {} (order {})", what, *id));
                break;
            }
            std::string text = *answer;
            if (text.size() > 200) text = text.substr(0, 200) + "...";
            log(text.empty() ? fmt::format("Accepted: {}", what) : fmt::format("Accepted: {}: {}", what, text));
        }
    }
    return {};
}

void ViewModel::on_search(const std::string& text, const Result<std::vector<SymbolSuggest>>& found) {
    if (!found) {
        log(fmt::format("Search \"{}\" failed: {}", text, found.error().to_string()), true);
        return;
    }
    if (found->empty()) {
        log(fmt::format("Search \"{}\": nothing found", text));
        return;
    }
    Overlay o{
        Overlay::Kind::SearchResults, fmt::format("\"{}\" (Enter adds to the watchlist, Esc closes)", text), {}, {}, 0};
    for (const auto& s : *found) {
        const std::string name = s.name.value_or(s.id.value_or(""));
        if (name.empty()) continue;
        o.rows.push_back(fmt::format("{:<12} {:<10} {}", name, s.type.value_or(""), s.description.value_or("")));
        o.ids.push_back(name);
    }
    if (o.ids.empty()) {
        log(fmt::format("Search \"{}\": nothing found", text));
        return;
    }
    overlay_ = std::move(o);
}

Intention ViewModel::on_instrument(const std::string& symbol, const Result<Instrument>& instrument) {
    const auto key = waiting_key_;
    waiting_key_.reset();
    if (!instrument) {
        // Without the instrument the step is a whole unit.
        log(fmt::format("Instrument {}: {} (rounding to whole units)", symbol, instrument.error().to_string()), true);
        instruments_[symbol] = Instrument{};
    } else {
        instruments_[symbol] = *instrument;
    }
    if (!key) return {};
    return on_key(*key);
}

// --- drawing -----------------------------------------------------------------------------------

Frame ViewModel::frame(int width, int height) const {
    Frame out;
    if (width <= 0 || height <= 0) return out;

    // Header: account, type, currency, then the figures while they fit.
    Line header;
    if (const auto& a = state_.current_account) {
        header.spans.push_back({a->id + " ", Style::Title});
        header.spans.push_back({a->is_paper() ? "PAPER" : "LIVE", a->is_paper() ? Style::Paper : Style::Live});
        if (a->currency) header.spans.push_back({" " + *a->currency, Style::Title});
    } else {
        header.spans.push_back({"No account", Style::Error});
    }
    if (state_.metrics) {
        const auto& m = *state_.metrics;
        const std::pair<const char*, std::optional<double>> figures[] = {
            {"Equity", m.equity ? m.equity : m.netLiquidation},
            {"Cash", m.cashWithoutLoan},
            {"Avail", m.availableFunds},
            {"Open P&L", m.openPl ? m.openPl : m.dayOpenPl},
            {"Day P&L", m.dayNetPl},
        };
        int used = line_width(header);
        for (const auto& [name, value] : figures) {
            if (!value) continue;
            const std::string label = fmt::format("  {} ", name);
            const std::string figure = price_text(*value);
            const int n = static_cast<int>(label.size() + figure.size());
            if (used + n > width) break;
            used += n;
            header.spans.push_back({label, Style::Normal});
            const bool pl = std::string_view(name).find("P&L") != std::string_view::npos;
            header.spans.push_back({figure, pl ? (*value < 0 ? Style::Negative : Style::Positive) : Style::Normal});
        }
    }
    out.push_back(fit_line(std::move(header), width));

    // Tables share the rows between the header and the two bottom lines.
    const int body = std::max(0, height - 3);
    struct TableView {
        Table table;
        const std::vector<Column>* columns;
        std::vector<std::vector<std::string>> rows;
        std::string title;
        std::string note = {};
    };
    std::array<TableView, 3> tables;
    tables[0] = {Table::Positions, &kPositionColumns, {}, "Positions"};
    for (const auto& p : state_.positions) {
        const std::string symbol = position_symbol(p).value_or("?");
        const double q = p.quantity.value_or(0);
        auto quote = state_.quotes.find(symbol);
        tables[0].rows.push_back({symbol,
                                  q > 0   ? "LONG"
                                  : q < 0 ? "SHORT"
                                          : "",
                                  opt_quantity(p.quantity), opt_price(p.costBasis), opt_price(p.cost),
                                  quote != state_.quotes.end() ? opt_price(quote->second.last) : ""});
    }
    tables[1] = {Table::Orders, &kOrderColumns, {}, "Orders",
                 other_account_orders_ ? fmt::format("  {} of other accounts not shown", other_account_orders_) : ""};
    for (const auto& o : state_.orders) {
        const auto q = order_quantity(o);
        tables[1].rows.push_back({o.orderId.value_or(""), order_symbol(o), order_side_text(o), o.type.value_or(""),
                                  q ? quantity_text(std::fabs(*q)) : "", order_price_text(o),
                                  opt_quantity(o.filledQuantity), o.status.value_or(""),
                                  o.timeInForce.value_or(o.tif.value_or(""))});
    }
    tables[2] = {Table::Watchlist, &kWatchColumns, {}, "Watchlist",
                 no_market_data() ? "  no quotes: the TWS connection subscribes no market data" : ""};
    for (const auto& s : watchlist_) {
        auto it = state_.quotes.find(s);
        std::string bid, ask, last, chg;
        if (it != state_.quotes.end()) {
            bid = opt_price(it->second.bid);
            ask = opt_price(it->second.ask);
            last = opt_price(it->second.last);
            auto first = first_last_.find(s);
            if (it->second.last && first != first_last_.end()) {
                // Rounded to 8 decimals: a difference of two prices carries binary noise.
                const double d = std::round((*it->second.last - first->second) * 1e8) / 1e8;
                chg = (d > 0 ? "+" : "") + price_text(d);
            }
        }
        tables[2].rows.push_back({s, bid, ask, last, chg});
    }

    // Each table wants a title, a column header and its rows (one at least); short of room, each
    // gets a fair share and scrolls to keep its selection in view.
    int want[3], give[3];
    int total = 0;
    for (int t = 0; t < 3; ++t)
        total += want[t] = 2 + std::max<int>(1, static_cast<int>(tables[static_cast<std::size_t>(t)].rows.size()));
    if (total <= body) {
        for (int t = 0; t < 3; ++t) give[t] = want[t];
    } else {
        int left = body;
        for (int t = 0; t < 3; ++t) give[t] = 0;
        // Hand rows out one at a time to the tables that still want some.
        bool any = true;
        while (left > 0 && any) {
            any = false;
            for (int t = 0; t < 3 && left > 0; ++t)
                if (give[t] < want[t]) {
                    ++give[t];
                    --left;
                    any = true;
                }
        }
    }
    for (int t = 0; t < 3; ++t) {
        const TableView& tv = tables[static_cast<std::size_t>(t)];
        if (give[t] <= 0) continue;
        const bool focused = focus_ == tv.table;
        const std::size_t sel = selected_[t];
        out.push_back(fit_line(plain(fmt::format("{} {} ({}){}{}", focused ? ">" : " ", tv.title, tv.rows.size(),
                                                 stale() ? "  [stale]" : "", tv.note),
                                     stale() ? Style::Stale : Style::Title),
                               width));
        if (give[t] == 1) continue;
        const std::vector<Column> columns = widened(*tv.columns, tv.rows);
        const auto shown = fit_columns(columns, width);
        std::vector<std::string> titles;
        for (const auto& c : columns) titles.push_back(c.title);
        out.push_back(fit_line(table_row(columns, shown, titles, Style::ColumnHeader, width), width));
        const int room = give[t] - 2;
        if (room <= 0) continue;
        if (tv.rows.empty()) {
            out.push_back(fit_line(plain("  (none)"), width));
            continue;
        }
        std::size_t first = 0;
        if (sel >= static_cast<std::size_t>(room)) first = sel - static_cast<std::size_t>(room) + 1;
        for (int r = 0; r < room && first + static_cast<std::size_t>(r) < tv.rows.size(); ++r) {
            const std::size_t i = first + static_cast<std::size_t>(r);
            const Style style = stale() ? Style::Stale : (focused && i == sel) ? Style::Selected : Style::Normal;
            out.push_back(fit_line(table_row(columns, shown, tv.rows[i], style, width), width));
        }
    }
    while (static_cast<int>(out.size()) < height - 2) out.push_back(fit_line(Line{}, width));
    out.resize(static_cast<std::size_t>(std::max(0, height - 2)));

    // An overlay (help, accounts, search results) takes the middle of the screen.
    if (overlay_) {
        // A list taller than the screen scrolls to keep its selected row in view.
        const int top = 1;
        const auto& rows = overlay_->rows;
        const auto room = static_cast<std::size_t>(std::max(1, height - 2 - top - 2));
        overlay_room_ = room;
        std::size_t first = 0;
        if (overlay_->ids.empty())  // help and log: `selected` is their first row shown
            first = std::min(overlay_->selected, rows.size() > room ? rows.size() - room : 0);
        else if (overlay_->selected >= room)
            first = overlay_->selected - room + 1;
        const std::size_t end = std::min(rows.size(), first + room);
        std::string title = " " + overlay_->title;
        if (first > 0 || end < rows.size()) title += fmt::format("  [{}-{} of {}]", first + 1, end, rows.size());
        std::vector<Line> box;
        box.push_back(plain(std::move(title), Style::Title));
        for (std::size_t i = first; i < end; ++i)
            box.push_back(plain(" " + rows[i],
                                !overlay_->ids.empty() && i == overlay_->selected ? Style::Selected : Style::Normal));
        box.push_back(plain(""));  // a blank row parts the box from the tables under it
        for (std::size_t i = 0; i < box.size() && top + static_cast<int>(i) < height - 2; ++i)
            out[static_cast<std::size_t>(top) + i] = fit_line(std::move(box[i]), width);
    }

    // Log line and status line.
    // The newest entry first, then the one before it, so that an answer is not lost to the
    // order update that follows it at once.
    if (height >= 2) {
        Line log_row;
        if (!history_.empty())
            log_row.spans.push_back({history_[0].text, history_[0].error ? Style::Error : Style::Normal});
        if (history_.size() > 1)
            log_row.spans.push_back({"  |  " + history_[1].text, history_[1].error ? Style::Error : Style::Stale});
        out.push_back(fit_line(std::move(log_row), width));
    }
    Line status;
    if (!pending_question().empty()) {
        status.spans.push_back({pending_question(), Style::Live});
    } else if (!waiting_.empty()) {
        status.spans.push_back({fmt::format("Waiting for the broker: {}", waiting_), Style::Status});
    } else if (search_input_) {
        status.spans.push_back({"Search: " + *search_input_ + "_  (Enter searches, Esc closes)", Style::Status});
    } else {
        status.spans.push_back(
            {connected_ ? " CONNECTED " : " DISCONNECTED ", connected_ ? Style::Paper : Style::Live});
        status.spans.push_back({connected_ ? fmt::format(" updated {}", clock_text(updated_ms_))
                                           : fmt::format(" stale since {}", clock_text(updated_ms_)),
                                Style::Status});
        status.spans.push_back({connected_ ? "  q quit  ? keys  Tab table  / search  a account  c cancel  l log"
                                           : "  r reconnect  q quit  ? keys",
                                Style::Status});
    }
    out.push_back(fit_line(std::move(status), width));
    if (static_cast<int>(out.size()) > height)
        out.erase(out.begin(), out.begin() + (static_cast<long>(out.size()) - height));
    return out;
}

}  // namespace quillon::tui
