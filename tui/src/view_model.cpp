/*
 * Turns account updates, keys, clock ticks and broker answers into what the screen shows, and
 * hands back at most one Intention per event for the caller to carry out. update() keeps a pointer
 * to the caller's state and rebuilds index lists over it, so the state must stay alive and a
 * change to its lists must be followed by update(). Keys pass on_key()'s paste and quiet-time
 * filters, then dispatch() offers them to the open question, the search line, the overlay, the
 * hotkeys and the screen keys, in that order. Order actions end in guard(), which may park them in
 * pending_ until `y`.
 */
#include "view_model.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "figure_text.h"
#include "outcome_text.h"
#include "record_figures.h"
#include "seconds_text.h"
#include "shown_text.h"

namespace quillon::tui {

namespace {

using front::price_text;
using front::quantity_text;

// What the view model shows before its first picture.
const AppState& no_state() {
    // Static, so state_ can point at it from construction until the first update(); the methods
    // dereference state_ without a null check.
    static const AppState empty;
    return empty;
}

// Whether an order is the account's (one that names no account is taken to be).
bool of_account(const Order& order, const std::optional<std::string>& account) {
    // While no current account is known every order passes, so nothing is hidden at that stage.
    return !account || !order.account || order.account->empty() || *order.account == *account;
}

// How long a paste may go without a key before it counts as ended: its end marker was lost, and
// the keys after it are typed ones again.
constexpr std::int64_t kPasteQuietMs = 1000;
// The longest search text, typed or pasted.
constexpr std::size_t kSearchMax = 64;

// Codes 32 to 126 without Alt, so the casts to char lose nothing and each accepted key is one byte
// of text.
bool printable_ascii(const Key& key) { return !key.alt && key.code >= 32 && key.code < 127; }

// Order ids are numbers on both brokers: shorter first keeps 9 ahead of 10.
bool id_less(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // The conditional makes a temporary string, which the const reference keeps alive to the end
    // of the function. An absent id compares as empty and so sorts first.
    const std::string& x = a ? *a : std::string();
    const std::string& y = b ? *b : std::string();
    // Length decides before text: "9" precedes "10" because 1 < 2, while "10" and "12" have equal
    // length and are compared by character. This matches numeric order as long as ids have no
    // leading zeros.
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

}  // namespace

// rebuild_watchlist() recognises this "?" by its exact text and leaves it out, so the two must
// change together.
std::string order_symbol(const Order& order) { return order_instrument(order).value_or("?"); }

// Wall time stamps the log entries; steady time measures the paste, grace and question waits, so
// setting the system clock neither cuts them short nor stretches them.
ClockReading system_clock_reading() {
    using namespace std::chrono;
    return {duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(),
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()};
}

std::string order_side_text(const Order& order) { return order_side(order).value_or("?"); }

ViewModel::ViewModel(Settings settings) : settings_(std::move(settings)), state_(&no_state()) {}

// --- the picture -------------------------------------------------------------------------------

// Positions by symbol; orders still working ahead of finished ones, then by symbol and id. TWS
// lists the open orders of every account of the login: the screen shows the current account's, so
// that what is listed (and what `c` cancels) belongs to the account in the header.
void ViewModel::sort_rows() {
    const auto& positions = state_->positions;
    // Holds indexes into the state's vector, not copies, so the rows are only as valid as the
    // state they were sorted from.
    positions_.resize(positions.size());
    for (std::size_t i = 0; i < positions_.size(); ++i) positions_[i] = i;
    // Stable, so several positions in one symbol keep the state's order and do not swap places
    // between updates.
    std::stable_sort(positions_.begin(), positions_.end(), [&](std::size_t a, std::size_t b) {
        return position_symbol(positions[a]).value_or("") < position_symbol(positions[b]).value_or("");
    });
    const auto current = state_->current_account_id();
    const std::size_t all = state_->orders.size() + state_->finished_orders.size();
    orders_.clear();
    for (std::size_t i = 0; i < all; ++i)
        if (of_account(order_at(i), current)) orders_.push_back(i);
    // Counts what the account filter left out, so the hidden orders are still accounted for.
    other_account_orders_ = all - orders_.size();
    // Working orders first; the session's finished ones (kept apart by the state) after them.
    const std::size_t working = state_->orders.size();
    std::stable_sort(orders_.begin(), orders_.end(), [&](std::size_t ia, std::size_t ib) {
        const Order& a = order_at(ia);
        const Order& b = order_at(ib);
        // An order is done when it sits in the finished list or carries finalStatus, since a final
        // one can still be in the working list.
        const bool a_done = ia >= working || a.finalStatus.value_or(false);
        const bool b_done = ib >= working || b.finalStatus.value_or(false);
        // The two differ here, so b_done is true exactly when `a` is the working one, which puts
        // `a` first.
        if (a_done != b_done) return b_done;
        const std::string sa = order_symbol(a), sb = order_symbol(b);
        if (sa != sb) return sa < sb;
        return id_less(a.orderId, b.orderId);
    });
}

const Order& ViewModel::order_at(std::size_t at) const {
    // One index runs over both lists, working orders first. With 3 working and 2 finished orders,
    // index 2 is orders[2] and index 4 is finished_orders[1]. The caller keeps the index below the
    // sum of both sizes.
    const std::size_t working = state_->orders.size();
    return at < working ? state_->orders[at] : state_->finished_orders[at - working];
}

// What the broker did to the account's orders (a fill, a rejection, a cancel), as one log entry.
// Nothing after an account switch: the new account's orders are not news.
void ViewModel::log_order_news(const StateChange& change) {
    if (change.account_switched || change.order_statuses.empty()) return;
    const auto account = state_->current_account_id();
    // An order that ended has left the working list for the finished one: news from either.
    auto find = [](const std::vector<Order>& orders, const std::string& id) -> const Order* {
        // An order without an id never matches, because an empty optional is unequal to any
        // string.
        const auto it = std::find_if(orders.begin(), orders.end(), [&](const Order& o) { return o.orderId == id; });
        return it == orders.end() ? nullptr : &*it;
    };
    std::vector<std::string> news;
    bool rejected = false;
    for (const auto& c : change.order_statuses) {
        const Order* it = find(state_->orders, c.order_id);
        if (!it) it = find(state_->finished_orders, c.order_id);
        // Changes to orders found in neither list, or belonging to another account of the login,
        // are passed over without a log line.
        if (!it || !of_account(*it, account)) continue;
        news.push_back(fmt::format("Order {} {} {}: {}", shown_text(c.order_id, kShownNameCells),
                                   shown_text(order_side_text(*it), kShownNameCells),
                                   shown_text(order_symbol(*it), kShownNameCells),
                                   c.after.empty() ? "?" : shown_text(c.after, kShownNameCells)));
        // A substring test, upper case only. One rejected order marks the whole joined entry as an
        // error, even when the others in it were filled.
        if (c.after.find("REJECT") != std::string::npos) rejected = true;
    }
    if (!news.empty()) log(fmt::format("{}", fmt::join(news, "; ")), rejected);
}

// Rebuilds the list from positions, then orders, then the symbols the user added, and appends to
// `added` those not yet subscribed. It reads positions_ and orders_, so sort_rows() must have run
// on the current state.
void ViewModel::rebuild_watchlist(std::vector<std::string>& added) {
    std::vector<std::string> list;
    auto add = [&](const std::string& s) {
        // The first mention wins: a symbol with both a position and an order is listed once, at
        // its position's place.
        if (s.empty() || s == "?" || std::find(list.begin(), list.end(), s) != list.end()) return;
        list.push_back(s);
    };
    for (const std::size_t i : positions_)
        if (auto s = position_symbol(state_->positions[i])) add(*s);
    for (const std::size_t i : orders_) add(order_symbol(order_at(i)));
    for (const auto& s : user_symbols_) add(s);
    // insert() reports true just for a symbol not asked for since subscribed_ was last cleared; it
    // is marked as asked for at the same time.
    for (const auto& s : list)
        if (subscribed_.insert(s).second) added.push_back(s);
    watchlist_ = std::move(list);
}

void ViewModel::log_fills(const StateChange& change) {
    if (change.account_switched) return;
    for (const auto& id : change.fill_ids) {
        const auto it = std::find_if(state_->fills.begin(), state_->fills.end(),
                                     [&](const Fill& f) { return f.execution_id == id; });
        // The insert stands last on purpose: an id whose fill is not in the state is not marked as
        // logged, so a later change that names it can still log it. A repeated id is logged once.
        if (it == state_->fills.end() || !fills_logged_.insert(id).second) continue;
        const Fill& f = *it;
        std::string text =
            fmt::format("Fill: {} {} {}", f.side.value_or("?"),
                        f.quantity ? quantity_text(*f.quantity) : std::string("?"), f.symbol.value_or("?"));
        if (f.price) text += " @ " + price_text(*f.price);
        if (f.order_id) text += fmt::format(" (order {})", *f.order_id);
        log(text);
    }
}

// Records the broker's own notice about the connection and logs it. The result is a Subscribe when
// quotes have to be asked for again, otherwise nothing.
std::optional<Intention> ViewModel::on_connection(const ConnectionNotice& notice) {
    notice_ = notice;
    std::string text = fmt::format("Connection {}", to_string(notice.state));
    if (notice.code) text += fmt::format(" ({})", *notice.code);
    if (!notice.text.empty()) text += ": " + notice.text;
    switch (notice.state) {
        case ConnectionState::Lost:
            // The open question goes with the connection, so a `y` pressed after the loss cannot
            // send its order.
            if (connected_) {
                connected_ = false;
                pending_.reset();
            }
            log(text, true);
            return std::nullopt;
        case ConnectionState::Restored:
        case ConnectionState::Reconnected: connected_ = true; break;
        case ConnectionState::RestoredDataLost:
            connected_ = true;
            // The broker dropped the market data subscriptions: ask for the watchlist again.
            subscribed_.clear();
            break;
        case ConnectionState::Reconnecting: break;
    }
    log(text, notice.state == ConnectionState::Reconnecting);
    // Restored leaves subscribed_ as it was, so symbols already asked for bring no new request.
    // After RestoredDataLost the emptied set makes every listed symbol count as added, and that
    // leads to the Subscribe.
    std::vector<std::string> added;
    rebuild_watchlist(added);
    if (added.empty() || no_market_data()) return std::nullopt;
    return Intention::Subscribe{watchlist_};
}

std::optional<Intention> ViewModel::update(const AppState& state, const StateChange& change, std::int64_t now_ms) {
    state_ = &state;
    // Comes right after the state is replaced: the old indexes may point past the end of the new
    // vectors, and the watchlist and row keys below are read through them.
    sort_rows();
    log_order_news(change);
    log_fills(change);
    updated_ms_ = now_ms;
    // The waiting ticket names the account that was current when it was asked about. It is dropped
    // so that an answer given under the new account's header cannot send it.
    if (pending_ && change.account_switched) {
        log(fmt::format("The account changed: {} was not sent", pending_->describe()), true);
        pending_.reset();
    }
    // Keeps the first last price seen for a symbol; later quotes do not overwrite it.
    for (const auto& [symbol, quote] : state_->quotes)
        if (quote.last && !first_last_.count(symbol)) first_last_[symbol] = *quote.last;
    std::vector<std::string> added;
    rebuild_watchlist(added);
    // Each table keeps its selected row by identity when rows come and go, so that a key pressed
    // after an update acts on the row the user chose, not on whatever slid into its place.
    for (std::size_t t = 0; t < 3; ++t) {
        const auto table = static_cast<Table>(t);
        const std::size_t n = row_count(table);
        std::size_t row = selected_[t];
        // If the chosen row was number 2 and a new row sorts in ahead of it, its key is found at 3
        // and the selection follows. When the key is gone, the old number stays and is clipped
        // below.
        if (selected_keys_[t]) {
            for (std::size_t i = 0; i < n; ++i)
                if (row_key(table, i) == selected_keys_[t]) {
                    row = i;
                    break;
                }
        }
        // With 4 rows left, an old row 6 becomes 3. An empty table gets row 0 and no key, so the
        // first row that appears later is the selected one.
        if (row >= n) row = n ? n - 1 : 0;
        select(table, row);
    }
    if (added.empty()) return std::nullopt;
    // Carries the whole watchlist, not just the additions.
    return Intention::Subscribe{watchlist_};
}

// The identity update() uses to find a row again. A position is known by uid, else by position
// code, else by symbol; several positions can share a symbol, and then the first match is taken.
// Past the end of a table there is no key.
std::optional<std::string> ViewModel::row_key(Table table, std::size_t i) const {
    switch (table) {
        case Table::Positions:
            if (i < positions_.size()) {
                const Position& p = state_->positions[positions_[i]];
                if (p.uid) return *p.uid;
                if (p.positionKey && p.positionKey->positionCode) return *p.positionKey->positionCode;
                return position_symbol(p);
            }
            break;
        case Table::Orders:
            if (i < orders_.size()) return order_at(orders_[i]).orderId;
            break;
        case Table::Watchlist:
            if (i < watchlist_.size()) return watchlist_[i];
            break;
    }
    return std::nullopt;
}

// Writes row number and key together. Changing selected_ alone would let the next update() jump
// back to the row of the old key.
void ViewModel::select(Table table, std::size_t row) {
    const auto t = static_cast<std::size_t>(table);
    selected_[t] = row;
    selected_keys_[t] = row_key(table, row);
}

void ViewModel::set_connected(bool connected, const std::string& why) {
    // A repeated report changes nothing, so the log gets one line per change and the subscriptions
    // of a running session are not cleared again.
    if (connected == connected_) return;
    connected_ = connected;
    if (!connected) {
        pending_.reset();
        log(why.empty() ? "Connection lost" : why, true);
    } else {
        new_session("Connected");
    }
}

// Forgets what belonged to the old connection but sends no request itself: with subscribed_ empty,
// the next rebuild_watchlist() reports every listed symbol as added.
void ViewModel::new_session(const std::string& text) {
    connected_ = true;
    notice_.reset();
    reconnecting_.clear();
    subscribed_.clear();  // the new connection has no quote subscriptions yet
    log(text);
}

void ViewModel::log(const std::string& text, bool error) {
    // Entries carry the broker's words (its answers, errors and names): shown, on one line.
    history_.push_front({shown_text(text, kShownBodyCells), error, now().wall_ms});
    // Each call adds one entry at the front, so dropping one from the back is enough to hold the
    // limit.
    if (history_.size() > kLogHistory) history_.pop_back();
}

std::size_t ViewModel::row_count(Table table) const {
    switch (table) {
        case Table::Positions: return positions_.size();
        case Table::Orders: return orders_.size();
        case Table::Watchlist: return watchlist_.size();
    }
    return 0;
}

const Position* ViewModel::selected_position() const {
    // The fixed index relies on Table::Positions having the value 0, because select() stores rows
    // under the enum's value; selected_order() relies on 1 in the same way. The returned pointer
    // goes into the state and ends with it.
    const std::size_t i = selected_[0];
    return i < positions_.size() ? &state_->positions[positions_[i]] : nullptr;
}

const Order* ViewModel::selected_order() const {
    const std::size_t i = selected_[1];
    return i < orders_.size() ? &order_at(orders_[i]) : nullptr;
}

// The symbol of the focused table's selected row, on which the hotkeys act. Empty when that table
// has no such row.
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

// Empty both when the symbol has no quote at all and when the quote lacks the side asked for.
std::optional<double> ViewModel::quote_price(const std::string& symbol, bool ask) const {
    auto it = state_->quotes.find(symbol);
    if (it == state_->quotes.end()) return std::nullopt;
    return ask ? it->second.ask : it->second.bid;
}

// The state's instrument for the symbol, else one the screen looked up.
std::optional<Instrument> ViewModel::known_instrument(const std::string& symbol) const {
    for (const auto& i : state_->instruments)
        if (i.symbol == symbol) return i;
    // A failed lookup is stored here as a default Instrument and so counts as known, which keeps a
    // hotkey from asking for the same symbol again and again.
    if (auto it = looked_up_.find(symbol); it != looked_up_.end()) return it->second;
    return std::nullopt;
}

std::optional<Intention> ViewModel::move(int delta) {
    const auto n = static_cast<long>(row_count(focus_));
    // Needed before the clamp: without rows its upper bound would be -1, below the lower bound 0,
    // which std::clamp does not allow.
    if (n == 0) return std::nullopt;
    const auto t = static_cast<std::size_t>(focus_);
    // Computed in signed long so that a step up from row 0 gives -1 and is clamped to 0, where an
    // unsigned value would wrap. In a table of 5 rows, row 3 moved by 10 ends at 4.
    select(focus_, static_cast<std::size_t>(std::clamp(static_cast<long>(selected_[t]) + delta, 0L, n - 1)));
    return std::nullopt;
}

// --- keys --------------------------------------------------------------------------------------

std::string ViewModel::pending_question() const {
    // guard() fills pending_ through ask() with a SendTicket, and the as<> below counts on that.
    // Asking about another kind of intention needs a branch here.
    if (!pending_) return {};
    return front::live_question(pending_->as<Intention::SendTicket>().ticket);
}

// Every order action passes here: refused while disconnected or without an account, asked about
// on a live account, sent at once on a paper account.
std::optional<Intention> ViewModel::guard(decltype(front::OrderTicket::request) request) {
    front::OrderTicket ticket;
    ticket.request = std::move(request);
    // Done ahead of the refusals, so that the logged summary, the question and the order sent all
    // describe the same time in force.
    if (auto* order = std::get_if<front::PlaceOrder>(&ticket.request))
        front::apply_default_time_in_force(*order, settings_.capabilities);
    if (!connected_) {
        log(fmt::format("Not connected: {} was not sent (r reconnects)", front::ticket_summary(ticket)), true);
        return std::nullopt;
    }
    if (!state_->current_account) {
        log(fmt::format("No account: {} was not sent", front::ticket_summary(ticket)), true);
        return std::nullopt;
    }
    // The account acted on is the current one, as on the command line.
    ticket.account = state_->current_account->id;
    ticket.live = !state_->current_account->is_paper();
    Intention intention = Intention::SendTicket{std::move(ticket)};
    // A live account is asked about whatever confirm_paper says; the setting can only add the
    // question on a paper account.
    if (!state_->current_account->is_paper() || settings_.confirm_paper) {
        ask(std::move(intention));
        return std::nullopt;
    }
    return intention;
}

void ViewModel::ask(Intention intention) {
    // From here dispatch() treats the next accepted key as the answer, and tick() drops the
    // question once question_timeout has passed since asked_ms_.
    pending_ = std::move(intention);
    asked_ms_ = now().steady_ms;
    // Keys before this moment are dropped in on_key(). Asked at 1000 ms with a grace of 300 ms,
    // the question takes its first answer at 1300 ms.
    quiet_until_ms_ = asked_ms_ + settings_.typeahead_grace.count();
    ++questions_asked_;
}

// Runs one configured key on the selected symbol. When the instrument is unknown this takes two
// passes: the first stores the key and asks for a lookup, and on_instrument() plays the key again
// with the answer at hand.
std::optional<Intention> ViewModel::hotkey(const Hotkey& hk) {
    const auto symbol = selected_symbol();
    if (!symbol) {
        log(fmt::format("{}: select a row first; nothing was sent", hk.chord), true);
        return std::nullopt;
    }
    if (hk.action == "limit_buy" || hk.action == "limit_sell") {
        const bool buy = hk.action == "limit_buy";
        // A buy starts from the ask and a sell from the bid, before the configured offset is
        // applied.
        const auto price = quote_price(*symbol, buy);
        if (!price) {
            log(fmt::format("No {} for {}{}: nothing was sent", buy ? "ask" : "bid", *symbol,
                            no_market_data() ? " (the TWS connection gives no quotes)" : ""),
                true);
            return std::nullopt;
        }
        const auto instrument = known_instrument(*symbol);
        if (!instrument) {
            // The price goes on the instrument's grid, which the lookup brings.
            waiting_key_ = hk.key;
            // Nothing of this pass is kept except the key, so the second pass works from the quote
            // at that time and not from the one read above.
            return Intention::LookupInstrument{*symbol};
        }
        const double limit = hotkey_limit_price(*price, hk.price_offset, buy, instrument);
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // prices.
        if (!(limit > 0)) {
            log(fmt::format("{} {}: the price would be {}; nothing was sent", hk.action, *symbol, price_text(limit)),
                true);
            return std::nullopt;
        }
        front::PlaceOrder order;
        order.symbol = *symbol;
        order.side = buy ? "BUY" : "SELL";
        order.quantity = hk.quantity;
        order.order_type = "LIMIT";
        order.limit_price = limit;
        return guard(std::move(order));
    }
    // Closing acts on the position in the selected row's symbol.
    const auto found = front::position_to_close(state_->positions, *symbol);
    if (refused_close(found, *symbol)) return std::nullopt;
    // refused_close() returned false, so the variant holds a position and this get cannot throw.
    const Position& position = *std::get<const Position*>(found);
    if (hk.action == "close_half") {
        const double size = *position.quantity;
        const auto instrument = known_instrument(*symbol);
        if (!instrument) {
            waiting_key_ = hk.key;
            return Intention::LookupInstrument{*symbol};
        }
        const double half = half_close_quantity(size, instrument);
        // A holding of a single step has no half that can be closed. Zero or less stops here and
        // does not reach close() as a quantity.
        if (half <= 0) {
            log(fmt::format("Half of {} {} is less than one step: nothing was sent", quantity_text(size), *symbol),
                true);
            return std::nullopt;
        }
        return close(*symbol, half);
    }
    // Actions other than limit_buy, limit_sell and close_half all arrive here and close the whole
    // position, so a new action name needs its own branch above.
    return close(*symbol, std::nullopt);
}

// A close of `quantity` (none: all) of the position in `symbol`, as the connected broker closes one.
std::optional<Intention> ViewModel::close(const std::string& symbol, std::optional<double> quantity) {
    front::ClosePlan plan = front::close_plan(settings_.capabilities, state_->positions, symbol, quantity);
    if (const auto* refusal = std::get_if<front::CloseRefusal>(&plan)) {
        // A bare refusal converts to the variant that refused_close() takes, so the plan's
        // refusals and those of the earlier lookup share one set of messages.
        refused_close(*refusal, symbol);
        return std::nullopt;
    }
    return guard(std::get<front::ClosePosition>(std::move(plan)));
}

// True means the close is refused and the reason is already in the log, so the caller just
// returns. False means the variant holds a position.
bool ViewModel::refused_close(const std::variant<const Position*, front::CloseRefusal>& found,
                              const std::string& symbol) {
    const auto* refusal = std::get_if<front::CloseRefusal>(&found);
    if (!refusal) return false;
    switch (refusal->reason) {
        case front::CloseRefusal::Reason::NoPosition:
            log(fmt::format("No open position in {}: nothing was sent", symbol), true);
            break;
        case front::CloseRefusal::Reason::SeveralPositions:
            log(fmt::format("{} has {} open positions: close them one by one; nothing was sent", symbol,
                            refusal->positions),
                true);
            break;
        case front::CloseRefusal::Reason::NoPositionCode:
            log(fmt::format("The position in {} has no position code to close it by; nothing was sent", symbol), true);
            break;
    }
    return true;
}

std::optional<Intention> ViewModel::key_cancel() {
    if (focus_ != Table::Orders) {
        log("c cancels the selected order: Tab to the orders table first", true);
        return std::nullopt;
    }
    const Order* o = selected_order();
    if (!o) {
        log("No order selected: nothing was sent", true);
        return std::nullopt;
    }
    // Checked on the order itself, since the table lists finished orders below the working ones
    // and either can be selected.
    if (o->finalStatus.value_or(false)) {
        log(fmt::format("Order {} is {}: nothing was sent", o->orderId.value_or("?"), o->status.value_or("final")),
            true);
        return std::nullopt;
    }
    // Just an explicit false refuses. An order without that mark goes on, and the broker decides.
    if (o->cancellable == false) {
        log(fmt::format("Order {} was placed by {}: only that client can cancel it; nothing was sent",
                        o->orderId.value_or("?"),
                        o->clientId ? fmt::format("API client {}", *o->clientId) : std::string("another client")),
            true);
        return std::nullopt;
    }
    front::CancelOrder cancel;
    // A copy, because the request may wait in pending_ while an update replaces the state that `o`
    // points into.
    cancel.order = *o;
    // The chain id is used when orderId is absent. An orderId that is present but empty does not
    // fall back and is refused below.
    cancel.order_id = o->orderId.value_or(o->orderChainId.value_or(""));
    if (cancel.order_id.empty()) {
        log("The selected order has no id: nothing was sent", true);
        return std::nullopt;
    }
    return guard(std::move(cancel));
}

std::optional<Intention> ViewModel::key_next_table() {
    // Goes round the three tables: from value 2, (2 + 1) % 3 gives 0, the first again.
    focus_ = static_cast<Table>((static_cast<int>(focus_) + 1) % 3);
    return std::nullopt;
}

std::optional<Intention> ViewModel::key_search() {
    // The optional holding a value is what marks the search line as open, even with empty text;
    // from then on dispatch() gives it the keys.
    search_input_ = std::string();
    return std::nullopt;
}

std::optional<Intention> ViewModel::key_help() {
    Overlay o{Overlay::Kind::Help, "Keys (Up/Down scroll, any other key closes)", screen_keys_help(), {}, 0};
    for (const auto& h : settings_.hotkeys) o.rows.push_back(hotkey_help(h));
    overlay_ = std::move(o);
    return std::nullopt;
}

std::optional<Intention> ViewModel::key_log() {
    Overlay o{Overlay::Kind::Log, "Log, newest first (Up/Down scroll, any other key closes)", {}, {}, 0};
    // The rows are formatted copies, so entries logged while the overlay is open show up when it
    // is opened again.
    for (const auto& entry : history_)
        o.rows.push_back(fmt::format("{} {} {}", entry.error ? '!' : ' ', local_clock_text(entry.at_ms), entry.text));
    if (o.rows.empty()) o.rows.push_back("(nothing yet)");
    overlay_ = std::move(o);
    return std::nullopt;
}

std::optional<Intention> ViewModel::key_reconnect() {
    if (connected_) {
        log("Connected already");
        return std::nullopt;
    }
    return Intention::Reconnect{};
}

std::optional<Intention> ViewModel::key_accounts() {
    Overlay o{Overlay::Kind::Accounts, "Accounts (Enter switches, Esc closes)", {}, {}, 0};
    for (const auto& a : state_->accounts) {
        const bool current = state_->current_account && state_->current_account->id == a.id;
        // The cursor starts on the current account, so Enter pressed at once changes nothing.
        if (current) o.selected = o.rows.size();
        o.rows.push_back(fmt::format("{} {} {:<5} {}", current ? '*' : ' ',
                                     pad_cells(shown_text(a.id, kShownNameCells), 16), a.is_paper() ? "PAPER" : "LIVE",
                                     shown_text(a.currency.value_or(""), kShownNameCells)));
        o.ids.push_back(a.id);
    }
    // This row has no entry in ids. Elsewhere rows and ids run in parallel, and on_overlay_key()
    // ignores Enter while ids is empty.
    if (o.rows.empty()) o.rows.push_back("(no accounts known)");
    overlay_ = std::move(o);
    return std::nullopt;
}

std::optional<Intention> ViewModel::on_overlay_key(const Key& key) {
    // Called with an overlay open. The reference dies with overlay_.reset(), so whatever is needed
    // afterwards is copied out first.
    Overlay& o = *overlay_;
    if (o.kind == Overlay::Kind::Help || o.kind == Overlay::Kind::Log) {
        if ((key.code == Key::kUp || key.code == 'k') && !key.alt) {
            if (o.selected > 0) --o.selected;
        } else if ((key.code == Key::kDown || key.code == 'j') && !key.alt) {
            // In these two kinds `selected` is the top row shown, not a cursor. With 40 rows and
            // room for 15 it stops at 25, where 25 + 15 is no longer below 40 and the last row is
            // visible.
            if (o.selected + overlay_room_ < o.rows.size()) ++o.selected;
        } else {
            overlay_.reset();
        }
        return std::nullopt;
    }
    if (key.code == Key::kEscape || (key.code == 'q' && !key.alt)) {
        overlay_.reset();
        return std::nullopt;
    }
    if ((key.code == Key::kUp || key.code == 'k') && o.selected > 0) --o.selected;
    if ((key.code == Key::kDown || key.code == 'j') && o.selected + 1 < o.rows.size()) ++o.selected;
    if (key.code != Key::kEnter || o.ids.empty()) return std::nullopt;
    const std::string id = o.ids[o.selected];
    const Overlay::Kind kind = o.kind;
    overlay_.reset();
    if (kind == Overlay::Kind::SearchResults) {
        // Picking a symbol twice keeps one entry in the user's list, but still moves the focus and
        // selection to it below.
        if (std::find(user_symbols_.begin(), user_symbols_.end(), id) == user_symbols_.end())
            user_symbols_.push_back(id);
        std::vector<std::string> added;
        rebuild_watchlist(added);
        log(fmt::format("{} added to the watchlist", id));
        focus_ = Table::Watchlist;
        // Searched for and not assumed to be last: a symbol that already has a position or an
        // order keeps its earlier row.
        auto it = std::find(watchlist_.begin(), watchlist_.end(), id);
        select(Table::Watchlist, static_cast<std::size_t>(it - watchlist_.begin()));
        if (added.empty()) return std::nullopt;
        return Intention::Subscribe{watchlist_};
    }
    // Accounts
    for (const auto& a : state_->accounts) {
        // Matched by id, not by row, because an update may have changed the accounts while the
        // overlay was open. An id that is gone matches nothing and the key has no effect.
        if (a.id != id) continue;
        if (state_->current_account && state_->current_account->id == id) return std::nullopt;
        if (!a.is_paper() && !settings_.allow_live) {
            log(fmt::format("{} is a LIVE account: set allow_live = true under [account] to use it", id), true);
            return std::nullopt;
        }
        if (!connected_) {
            log("Not connected: r reconnects", true);
            return std::nullopt;
        }
        // Nothing is switched here; the screen follows when update() brings a state whose current
        // account is the new one.
        return Intention::SwitchAccount{id};
    }
    return std::nullopt;
}

std::optional<Intention> ViewModel::on_search_key(const Key& key) {
    std::string& text = *search_input_;
    if (key.code == Key::kEscape) {
        search_input_.reset();
        return std::nullopt;
    }
    if (key.code == Key::kEnter) {
        // Takes its copy of the text before the reset below destroys the string that `text` refers
        // to. Enter on an empty line just closes it.
        Intention::Search search{text};
        search_input_.reset();
        if (search.text.empty()) return std::nullopt;
        return search;
    }
    // Terminals send Backspace as a key code of its own, as DEL (127) or as BS (8); all three
    // delete.
    if (key.code == Key::kBackspace || key.code == 127 || key.code == 8) {
        if (!text.empty()) text.pop_back();  // only printable ASCII is typed in
        return std::nullopt;
    }
    // Characters past the limit are dropped without a message, as are keys that are not printable.
    if (printable_ascii(key) && text.size() < kSearchMax) text += static_cast<char>(key.code);
    return std::nullopt;
}

void ViewModel::on_paste_key(const Key& key) {
    if (key.code == Key::kPasteEnd) {
        end_paste();
        return;
    }
    if (key.code == Key::kPasteBegin) return;
    // Counts every pasted key, kept or not, so the message in end_paste() gives the paste's real
    // length even though at most kSearchMax characters are stored.
    ++paste_->keys;
    // Restarts the quiet time that tick() measures, so a long paste is not cut off while its keys
    // keep coming.
    paste_->last_ms = now().steady_ms;
    if (printable_ascii(key) && paste_->text.size() < kSearchMax) paste_->text += static_cast<char>(key.code);
}

// A paste is text, never keys: it may fill the search line, and nothing else acts on it. What
// follows at once (a paste that closed itself early with its own end marker) is dropped too.
void ViewModel::end_paste() {
    // Moved out before the reset, which is what returns on_key() to treating keys as typed.
    const Paste paste = std::move(*paste_);
    paste_.reset();
    quiet_until_ms_ = now().steady_ms + settings_.typeahead_grace.count();
    if (search_input_) {
        // Appends as much as still fits: with 60 characters in the line and a limit of 64, the
        // first 4 of the paste. The min keeps the unsigned subtraction from wrapping.
        search_input_->append(paste.text, 0, kSearchMax - std::min(kSearchMax, search_input_->size()));
        return;
    }
    if (paste.keys == 0) return;
    log(
        fmt::format("Pasted text ignored ({} characters): keys act only when typed; / opens the search, "
                    "which takes a paste",
                    paste.keys));
}

// Does the work that falls due when no key arrives, so it has to be called regularly. True means
// something on the screen changed and wants drawing.
bool ViewModel::tick() {
    const ClockReading t = now();
    bool changed = false;
    // With the last pasted key at 5000 ms, the paste is ended by the first tick at or after 6000
    // ms. Until then typed keys count as part of it.
    if (paste_ && t.steady_ms - paste_->last_ms >= kPasteQuietMs) {
        end_paste();
        changed = true;
    }
    if (pending_ && t.steady_ms - asked_ms_ >= settings_.question_timeout.count()) {
        log(fmt::format("Not confirmed: {} was not sent (no answer within {})", pending_->describe(),
                        seconds_text(settings_.question_timeout)),
            true);
        pending_.reset();
        changed = true;
    }
    return changed;
}

std::optional<Intention> ViewModel::on_key(const Key& key) {
    // A resize arrives as a key. Left to run on, it would count as a refusal of an open question
    // or close the help.
    if (key.code == Key::kResize) return std::nullopt;
    if (paste_) {
        // Returns ahead of everything else, so a `y` inside pasted text cannot confirm an order.
        on_paste_key(key);
        return std::nullopt;
    }
    if (key.code == Key::kPasteBegin) {
        // The clock starts with the marker itself, so a paste that brings no keys also ends by the
        // quiet time.
        paste_ = Paste{{}, 0, now().steady_ms};
        return std::nullopt;
    }
    // An end marker with no paste open, as when tick() has already ended it. Passed on, it would
    // be taken as an answer or close an overlay.
    if (key.code == Key::kPasteEnd) return std::nullopt;
    // Typed ahead of the question (or of a paste's end): not an answer, not a key at all.
    if (now().steady_ms < quiet_until_ms_) return std::nullopt;
    return dispatch(key);
}

std::optional<Intention> ViewModel::dispatch(const Key& key) {
    if (pending_) {
        // Moved out and cleared before the key is looked at, so a question gets one answer
        // whatever the key was.
        Intention sent = std::move(*pending_);
        pending_.reset();
        // Just `y` or `Y` without Alt sends. Any other key, a hotkey or `q` included, drops the
        // order and does nothing more.
        if (!key.alt && (key.code == 'y' || key.code == 'Y')) return sent;
        log(fmt::format("Not confirmed: {} was not sent", sent.describe()));
        return std::nullopt;
    }
    if (search_input_) return on_search_key(key);
    if (overlay_) return on_overlay_key(key);
    // Looked up ahead of the screen's own keys, so a hotkey configured on the same key wins.
    for (const auto& h : settings_.hotkeys)
        if (h.key == key) return hotkey(h);
    // `action` is a pointer to a member function, called on this object. Keys listed without one
    // have no effect here.
    if (const ScreenKey* row = find_screen_key(key); row && row->action) return (this->*row->action)();
    return std::nullopt;
}

// --- answers -----------------------------------------------------------------------------------

void ViewModel::on_answer(const Intention& sent, const Result<OrderOutcome>& outcome) {
    // An error in place of an outcome is logged as not sent; a refusal by the broker arrives as an
    // outcome and is handled below.
    if (!outcome) {
        log(fmt::format("Not sent: {}: {}", sent.describe(), outcome.error().to_string()), true);
        return;
    }
    for (const std::string& warning : outcome->warnings) log(front::warning_line(warning), true);
    const auto* ticket = std::get_if<Intention::SendTicket>(&sent.payload);
    // Outcome wording needs the ticket; an intention of another kind is described by its own text.
    const std::string line = ticket ? front::outcome_line(ticket->ticket, *outcome) : sent.describe();
    const bool failed =
        outcome->kind == OrderOutcome::Kind::Refused || outcome->kind == OrderOutcome::Kind::NotConfirmed;
    log(fmt::format("{} ({})", line, sent.describe()), failed);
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
        // Skipped before either list grows, so rows[i] and ids[i] stay the same suggestion and
        // Enter adds the symbol under the cursor.
        if (name.empty()) continue;
        o.rows.push_back(fmt::format("{} {} {}", pad_cells(shown_text(name, kShownNameCells), 12),
                                     pad_cells(shown_text(s.type.value_or(""), kShownNameCells), 10),
                                     shown_text(s.description.value_or(""))));
        o.ids.push_back(name);
    }
    // Asked again because suggestions with neither name nor id were skipped: an answer that is not
    // empty can still leave nothing to pick.
    if (o.ids.empty()) {
        log(fmt::format("Search \"{}\": nothing found", text));
        return;
    }
    overlay_ = std::move(o);
}

std::optional<Intention> ViewModel::on_instrument(const std::string& symbol, const Result<Instrument>& instrument) {
    // Taken and cleared before the replay, because dispatch() may store a new waiting key that a
    // later reset would wipe out.
    const auto key = waiting_key_;
    waiting_key_.reset();
    if (!instrument) {
        // Without the instrument the step is a whole unit.
        log(fmt::format("Instrument {}: {} (rounding to whole units)", symbol, instrument.error().to_string()), true);
        // Storing the default lets the replayed key find an instrument and go on, where it would
        // otherwise ask for the lookup again.
        looked_up_[symbol] = Instrument{};
    } else {
        looked_up_[symbol] = *instrument;
    }
    // The key already passed on_key's checks when it was pressed.
    if (!key) return std::nullopt;
    return dispatch(*key);
}

}  // namespace quillon::tui
