/*
 * Folds broker events into the state of one current account and reports what each event touched.
 * AppState::apply picks a branch by the payload's type, changes the lists through the merge
 * helpers and returns a StateChange; operator+= joins successive ones, and changes_between derives
 * one from two whole states. Orders and positions that name an account while none is current wait
 * in the pending maps until an Accounts event arrives. Metrics are cached by account and outlive a
 * switch, while positions, orders and fills are cleared. Status changes must be worked out before
 * the order lists are touched, as the old statuses are read from them.
 */
#include "state.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "diag.h"
#include "internal/debug_format.h"

namespace quillon {

namespace {

// A "[state]" line; callers check diag::debug_on() first, so nothing is formatted while it is off.
template <class... Args>
void debug_line(fmt::format_string<Args...> format, Args&&... args) {
    diag::debug("state", fmt::format(format, std::forward<Args>(args)...));
}

// Gives positions without a symbol the symbol of the instrument their key names.
void fill_in_symbols(std::vector<Position>& positions, const std::vector<Instrument>& instruments) {
    for (auto& position : positions) {
        // A symbol the broker sent is never overwritten, and a position whose key has no
        // instrument id cannot be looked up.
        if (position.symbol || !position.positionKey || !position.positionKey->instrumentId) continue;
        const auto& wanted = *position.positionKey->instrumentId;
        auto it =
            std::find_if(instruments.begin(), instruments.end(), [&](const Instrument& i) { return i.id == wanted; });
        if (it != instruments.end()) position.symbol = it->symbol;
    }
}

// Empty both for no id and for an id not yet cached, so assigning the result to the metrics also
// clears the figures of the account just left.
std::optional<AccountMetrics> cached(const std::unordered_map<std::string, AccountMetrics>& cache,
                                     const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    auto it = cache.find(*id);
    if (it == cache.end()) return std::nullopt;
    return it->second;
}

// The orders of `after` whose status differs from their entry in `before` (by order id; a later
// entry of a repeated id wins), and those `before` did not list.
std::vector<OrderStatusChange> status_changes(const std::vector<Order>& before, const std::vector<Order>& after) {
    // A missing status reads as empty text, so an order going from no status to "" is not a
    // change. The view points into the order and is valid only while that order stays unchanged.
    auto status_of = [](const Order& o) { return o.status ? std::string_view(*o.status) : std::string_view(); };
    // Every Orders event on the push path comes here: the short lists it usually carries are
    // searched in place (the last entry of an id, as the index would keep it); only long ones get an index.
    constexpr std::size_t kIndexFrom = 32;
    // Keys and values are views into `before`, which therefore has to outlive the index. Callers
    // pass a temporary, which lives until the call has returned.
    std::unordered_map<std::string_view, std::string_view> index;
    if (before.size() >= kIndexFrom) {
        index.reserve(before.size());
        for (const auto& o : before)
            if (o.orderId) index.insert_or_assign(*o.orderId, status_of(o));
    }
    // An empty optional means the id was not listed; an optional holding empty text means it was
    // listed without a status. The two must stay apart, because only the first makes an order new.
    auto old_status = [&](const std::string& id) -> std::optional<std::string_view> {
        if (before.size() >= kIndexFrom) {
            const auto it = index.find(id);
            return it == index.end() ? std::nullopt : std::optional<std::string_view>(it->second);
        }
        for (auto it = before.rbegin(); it != before.rend(); ++it)
            if (it->orderId == id) return status_of(*it);
        return std::nullopt;
    };
    std::vector<OrderStatusChange> out;
    for (const auto& o : after) {
        if (!o.orderId) continue;
        const std::string_view status = status_of(o);
        const auto old = old_status(*o.orderId);
        // A new order passes this test even when its status is empty, since there is no old entry
        // to equal.
        if (old && *old == status) continue;
        // The views are copied into strings here because the result outlives both lists. An order
        // going from "A" to "B" gives before "A" and after "B"; one not listed earlier gives an
        // empty before.
        out.push_back({*o.orderId, old ? std::optional<std::string>(*old) : std::nullopt, std::string(status)});
    }
    return out;
}

// An order that does not say whether its status is final counts as still working.
bool is_finished(const Order& o) { return o.finalStatus.value_or(false); }

template <class T, class Same>
typename std::vector<T>::iterator find_record(std::vector<T>& list, const T& record, Same same) {
    return std::find_if(list.begin(), list.end(), [&](const T& r) { return same(r, record); });
}

// Two empty ids would compare equal, so the first test is what keeps orders without an id from
// replacing one another. Such an order is appended as a record of its own.
bool same_order(const Order& a, const Order& b) { return a.orderId && a.orderId == b.orderId; }

// Positions are the same when their uids are; without uids, when their keys (or symbols) are.
bool same_position(const Position& a, const Position& b) {
    // Two uids settle the matter even if the keys agree. When just one side has a uid, the
    // comparison falls back to the keys, and to the symbols when a key is missing too.
    if (a.uid && b.uid) return a.uid == b.uid;
    if (a.positionKey && b.positionKey) return a.positionKey == b.positionKey;
    return a.symbol && a.symbol == b.symbol;
}

// Splits a whole order list: the finished ones join (or replace their entry in) `finished`, the
// rest become the working list.
void take_order_list(std::vector<Order>& working, std::vector<Order>& finished, std::vector<Order> list) {
    // Only the working list is replaced. Finished orders are kept, so one that the broker leaves
    // out of its next list does not disappear.
    working.clear();
    for (auto& o : list) {
        if (!is_finished(o)) {
            working.push_back(std::move(o));
            continue;
        }
        // A finished order reported again takes the place of its earlier entry, so repeated lists
        // do not pile up duplicates.
        if (auto at = find_record(finished, o, same_order); at != finished.end())
            *at = std::move(o);
        else
            finished.push_back(std::move(o));
    }
}

// Merges changed orders by id; an order that ended moves from the working list to the finished.
void merge_orders(std::vector<Order>& working, std::vector<Order>& finished, std::vector<Order> updates) {
    for (auto& o : updates) {
        // `live` must not be used after a push_back or erase on `working`; each branch below uses
        // it at most once, before the list changes.
        auto live = find_record(working, o, same_order);
        if (is_finished(o)) {
            // The erase touches `working` alone, so the search in `finished` that follows is not
            // affected. An order that was never seen working goes straight to the finished list.
            if (live != working.end()) working.erase(live);
            if (auto at = find_record(finished, o, same_order); at != finished.end())
                *at = std::move(o);
            else
                finished.push_back(std::move(o));
        } else if (live != working.end()) {
            *live = std::move(o);
        } else {
            working.push_back(std::move(o));
        }
    }
}

void merge_positions(std::vector<Position>& positions, std::vector<Position> updates) {
    for (auto& p : updates) {
        auto at = find_record(positions, p, same_position);
        // Only a quantity of exactly zero closes a position; a missing quantity does not. Holding
        // 100 and receiving 0 removes the entry, and a 0 for a position not held is ignored. Any
        // other update replaces the whole record, fields it leaves empty included.
        const bool closed = p.quantity && *p.quantity == 0.0;
        if (at == positions.end()) {
            if (!closed) positions.push_back(std::move(p));
        } else if (closed) {
            positions.erase(at);
        } else {
            *at = std::move(p);
        }
    }
}

template <class T>
void fill_in(std::optional<T>& field, std::optional<T>& later) {
    // An empty later value leaves the known one in place, so a report can add to a fill but not
    // blank a field. The value is moved out of the report.
    if (later) field = std::move(later);
}

// Adds executions or fills in what a later report says of one already known; the ids of those
// that changed go to `changed`.
void merge_fills(std::vector<Fill>& fills, std::vector<Fill> updates, std::vector<std::string>& changed) {
    for (auto& f : updates) {
        auto at = std::find_if(fills.begin(), fills.end(),
                               [&](const Fill& known) { return known.execution_id == f.execution_id; });
        if (at == fills.end()) {
            // The id is copied before the fill is moved into the list, as the move may leave the
            // string empty.
            changed.push_back(f.execution_id);
            fills.push_back(std::move(f));
            continue;
        }
        // The report is merged into a copy so that the result can be compared with the stored
        // fill. A repeat that says nothing new then adds no id to `changed`.
        Fill merged = *at;
        fill_in(merged.order_id, f.order_id);
        fill_in(merged.account, f.account);
        fill_in(merged.symbol, f.symbol);
        fill_in(merged.side, f.side);
        fill_in(merged.quantity, f.quantity);
        fill_in(merged.price, f.price);
        fill_in(merged.commission, f.commission);
        fill_in(merged.commission_currency, f.commission_currency);
        fill_in(merged.time, f.time);
        if (merged == *at) continue;
        *at = std::move(merged);
        // One batch may hold a new execution and, further on, its commission: the first entry has
        // already listed the id, and it must appear once.
        if (std::find(changed.begin(), changed.end(), at->execution_id) == changed.end())
            changed.push_back(at->execution_id);
    }
}

// Both lists an order may be in, for comparing statuses: the finished first, so a working entry
// of the same id (the later one) wins.
std::vector<Order> all_orders(const std::vector<Order>& working, const std::vector<Order>& finished) {
    std::vector<Order> all;
    all.reserve(working.size() + finished.size());
    all.insert(all.end(), finished.begin(), finished.end());
    all.insert(all.end(), working.begin(), working.end());
    return all;
}

}  // namespace

// The lists are tested beside the flags, so a change that carries only a status or a fill id still
// counts.
bool StateChange::any() const {
    return accounts || account_switched || metrics || positions || orders || instruments || quotes || short_locates ||
           fills || connection || !order_statuses.empty() || !fill_ids.empty();
}

// `later` must be the newer of the two, because its statuses are taken as the end of each chain of
// changes.
StateChange& StateChange::operator+=(const StateChange& later) {
    accounts |= later.accounts;
    account_switched |= later.account_switched;
    metrics |= later.metrics;
    positions |= later.positions;
    orders |= later.orders;
    instruments |= later.instruments;
    quotes |= later.quotes;
    short_locates |= later.short_locates;
    fills |= later.fills;
    connection |= later.connection;
    for (const auto& id : later.fill_ids)
        if (std::find(fill_ids.begin(), fill_ids.end(), id) == fill_ids.end()) fill_ids.push_back(id);
    for (const auto& next : later.order_statuses) {
        auto it = std::find_if(order_statuses.begin(), order_statuses.end(),
                               [&](const OrderStatusChange& c) { return c.order_id == next.order_id; });
        // An order this change has no status for yet brings its own before and after along.
        if (it == order_statuses.end()) {
            order_statuses.push_back(next);
            continue;
        }
        // The oldest before is kept and the newest after taken: "A" to "B" joined with "B" to "C"
        // becomes "A" to "C".
        it->after = next.after;
        // "A" to "B" joined with "B" to "A" cancels out and is dropped, though the `orders` flag
        // stays set. An order that was new has an empty before, which equals no text, so it is
        // never dropped here.
        if (it->before == it->after) order_statuses.erase(it);
    }
    return *this;
}

StateChange changes_between(const AppState& before, const AppState& after) {
    StateChange c;
    c.accounts = before.accounts != after.accounts || before.current_account != after.current_account;
    // Only the ids are compared, so new details of the same account set `accounts` but not this
    // flag. The status and fill comparisons below depend on it.
    c.account_switched = before.current_account_id() != after.current_account_id();
    c.metrics = before.metrics != after.metrics;
    c.positions = before.positions != after.positions;
    c.orders = before.orders != after.orders || before.finished_orders != after.finished_orders;
    c.instruments = before.instruments != after.instruments;
    c.quotes = before.quotes != after.quotes;
    c.short_locates = before.short_locate_destinations != after.short_locate_destinations ||
                      before.short_locates != after.short_locates;
    c.connection = before.connection != after.connection;
    // After a switch the two states hold different accounts' orders, and comparing them would
    // report the new account's orders as status changes.
    if (!c.account_switched && c.orders)
        c.order_statuses = status_changes(all_orders(before.orders, before.finished_orders),
                                          all_orders(after.orders, after.finished_orders));
    if (!c.account_switched) {
        // Merging the later fills into a copy of the earlier ones finds the new and altered ids by
        // the same rules as a Fills event, and leaves `before` untouched.
        std::vector<Fill> known = before.fills;
        merge_fills(known, after.fills, c.fill_ids);
    }
    // The lists are compared as well because fills can differ without a changed id, for example
    // when they were cleared by a switch.
    c.fills = !c.fill_ids.empty() || before.fills != after.fills;
    return c;
}

std::optional<std::string> AppState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

bool AppState::is_current_account(std::string_view account_id) const {
    // An empty id stands for the current account, and with no current account every id matches.
    // Branches that buffer must therefore test `current_account` before they call this.
    return account_id.empty() || !current_account || current_account->id == account_id;
}

// The event is taken by value so that the branches can move its lists into the state. Inside the
// visitor `e` is an lvalue, which is why each move is spelled out.
StateChange AppState::apply(BrokerEvent event) {
    const bool debug = diag::debug_on();
    StateChange change;
    std::visit(
        [this, debug, &change](auto&& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, BrokerEvent::Accounts>) {
                // Both ids are copied before `current_account` is overwritten and `e.current`
                // moved from; the comparison below needs them.
                auto old_id = current_account_id();
                std::optional<std::string> new_id;
                if (e.current) new_id = e.current->id;
                if (debug)
                    debug_line("ACCOUNTS: old_current={} new_current={} available={}", debug_format(old_id),
                               debug_format(new_id), e.accounts.size());
                change.accounts = true;
                // An Accounts event that names the same account again leaves positions, orders and
                // fills alone; only a different id, or going to or from none, clears them.
                if (old_id != new_id) {
                    metrics = cached(metrics_cache, new_id);
                    positions.clear();
                    orders.clear();
                    finished_orders.clear();
                    fills.clear();
                    change.account_switched = change.metrics = change.positions = change.orders = true;
                    if (debug) debug_line("Account changed \u2014 metrics_cached={}", metrics.has_value());
                }
                current_account = std::move(e.current);
                accounts = std::move(e.accounts);
                if (current_account) {
                    const std::string id = current_account->id;
                    if (auto it = pending_positions.find(id); it != pending_positions.end()) {
                        // The list is moved out first, since the erase destroys the map entry that
                        // holds it.
                        auto list = std::move(it->second);
                        pending_positions.erase(it);
                        // A whole list is buffered as it came, so its symbols are filled in only
                        // now, from the instruments known by this time.
                        fill_in_symbols(list, instruments);
                        if (debug) debug_line("Applying {} buffered positions for account {}", list.size(), id);
                        positions = std::move(list);
                        change.positions = true;
                    }
                    if (auto it = pending_orders.find(id); it != pending_orders.end()) {
                        auto list = std::move(it->second);
                        pending_orders.erase(it);
                        if (debug) debug_line("Applying {} buffered orders for account {}", list.size(), id);
                        // A buffered list may mix working and finished orders; it is split here,
                        // where it becomes the account's own.
                        take_order_list(orders, finished_orders, std::move(list));
                        change.orders = true;
                    }
                }
                // What is left belongs to accounts that did not become current. Dropping it keeps
                // an old list from being applied by a later Accounts event.
                pending_positions.clear();
                pending_orders.clear();
            } else if constexpr (std::is_same_v<E, BrokerEvent::AccountSwitched>) {
                auto old_id = current_account_id();
                if (debug) debug_line("ACCOUNT_SWITCHED: old={} new={}", debug_format(old_id), e.account_id);
                auto it = std::find_if(accounts.begin(), accounts.end(),
                                       [&](const Account& a) { return a.id == e.account_id; });
                if (it == accounts.end()) {
                    if (debug) debug_line("ACCOUNT_SWITCHED: account {} not found in accounts list", e.account_id);
                    // This leaves only the visitor: apply still returns, with a change in which
                    // nothing was set.
                    return;
                }
                // Worked out before `current_account` is replaced. A switch to the account already
                // current refreshes its record and metrics but keeps its lists.
                const bool same = old_id == e.account_id;
                current_account = *it;
                metrics = cached(metrics_cache, e.account_id);
                change.accounts = change.metrics = true;
                if (!same) {
                    positions.clear();
                    orders.clear();
                    finished_orders.clear();
                    fills.clear();
                    change.account_switched = change.positions = change.orders = true;
                }
                if (debug)
                    debug_line("Switched to account {}, same={}, metrics_cached={}", e.account_id, same,
                               metrics.has_value());
            } else if constexpr (std::is_same_v<E, BrokerEvent::AccountMetrics>) {
                const bool matches = is_current_account(e.account_id);
                if (debug)
                    debug_line("ACCOUNT_METRICS accountId={} current={} matches={}", debug_quoted(e.account_id),
                               debug_format(current_account_id()), matches);
                // Metrics of other accounts are cached too, so a later switch can show them at
                // once. The copy has to be made before the metrics are moved below. An empty id
                // gives no key to cache under.
                if (!e.account_id.empty()) metrics_cache.insert_or_assign(e.account_id, e.metrics);
                if (matches) {
                    if (debug)
                        debug_line("Metrics values: equity={} bp={} openPl={} dayRpl={}",
                                   debug_format(e.metrics.equity), debug_format(e.metrics.stockBuyingPower),
                                   debug_format(e.metrics.openPl), debug_format(e.metrics.dayClosedPl));
                    metrics = std::move(e.metrics);
                    change.metrics = true;
                }
            } else if constexpr (std::is_same_v<E, BrokerEvent::Orders>) {
                if (!current_account && !e.account_id.empty()) {
                    // A whole list supersedes what was buffered for the account, updates included.
                    pending_orders.insert_or_assign(e.account_id, std::move(e.orders));
                } else if (is_current_account(e.account_id)) {
                    // This has to come before take_order_list, which changes the lists and takes
                    // the event's orders. An order missing from the new list is not reported, as
                    // only the incoming orders are compared.
                    change.order_statuses = status_changes(all_orders(orders, finished_orders), e.orders);
                    take_order_list(orders, finished_orders, std::move(e.orders));
                    change.orders = true;
                }
            } else if constexpr (std::is_same_v<E, BrokerEvent::Positions>) {
                if (!current_account && !e.account_id.empty()) {
                    pending_positions.insert_or_assign(e.account_id, std::move(e.positions));
                } else if (is_current_account(e.account_id)) {
                    // Done before the list is stored, since a symbol is looked up only for
                    // incoming positions.
                    fill_in_symbols(e.positions, instruments);
                    positions = std::move(e.positions);
                    change.positions = true;
                }
            } else if constexpr (std::is_same_v<E, BrokerEvent::Instruments>) {
                // One index per message keeps a large message linear (a terminal may list every
                // instrument it has at once); instruments without a symbol share one entry.
                change.instruments = !e.instruments.empty();
                // Holds indexes into `instruments` rather than pointers or iterators, because the
                // push_back below may move the elements.
                std::unordered_map<std::string, std::size_t> by_symbol;
                std::optional<std::size_t> without_symbol;
                by_symbol.reserve(instruments.size() + e.instruments.size());
                for (std::size_t i = 0; i < instruments.size(); ++i) {
                    // If a symbol is already held twice, try_emplace keeps the first index, as a
                    // search from the front would.
                    if (instruments[i].symbol)
                        by_symbol.try_emplace(*instruments[i].symbol, i);
                    else if (!without_symbol)
                        without_symbol = i;
                }
                for (auto& instrument : e.instruments) {
                    if (debug)
                        debug_line("INSTRUMENT sym={} additionalFields={}", debug_format(instrument.symbol),
                                   debug_format(instrument.additionalFields));
                    std::optional<std::size_t> at;
                    if (instrument.symbol) {
                        if (auto it = by_symbol.find(*instrument.symbol); it != by_symbol.end()) at = it->second;
                    } else {
                        at = without_symbol;
                    }
                    if (at) {
                        // The incoming record replaces the old one whole and keeps its place in
                        // the list, so the indexes stay right.
                        instruments[*at] = std::move(instrument);
                        continue;
                    }
                    // The size before the push_back is the new element's index. With 3 instruments
                    // held, a new symbol gets index 3, and a second record of it in the same
                    // message replaces that entry instead of adding another.
                    const std::size_t index = instruments.size();
                    if (instrument.symbol)
                        by_symbol.emplace(*instrument.symbol, index);
                    else
                        without_symbol = index;
                    // Last, because the symbol must be copied into the index before the record is
                    // moved.
                    instruments.push_back(std::move(instrument));
                }
            } else if constexpr (std::is_same_v<E, BrokerEvent::PriceUpdate>) {
                const auto& q = e.quote;
                if (debug)
                    debug_line("PRICE_UPDATE symbol={} bid={} ask={} last={}", q.symbol, debug_format(q.bid),
                               debug_format(q.ask), debug_format(q.last));
                auto [it, inserted] = quotes.try_emplace(q.symbol);
                auto& stored = it->second;
                if (inserted) stored.symbol = q.symbol;
                // A quote is merged field by field: a bid of 10 followed by an update with only an
                // ask of 11 leaves both stored.
                if (q.bid) stored.bid = q.bid;
                if (q.ask) stored.ask = q.ask;
                if (q.last) stored.last = q.last;
                if (q.time) stored.time = q.time;
                change.quotes = true;
            } else if constexpr (std::is_same_v<E, BrokerEvent::ShortLocateDestinations>) {
                if (debug) debug_line("SHORT_LOCATE_DESTINATIONS: {}", debug_format(e.destinations));
                short_locate_destinations = std::move(e.destinations);
                change.short_locates = true;
            } else if constexpr (std::is_same_v<E, BrokerEvent::ShortLocateUpdate>) {
                const auto& r = e.request;
                if (debug)
                    debug_line("SHORT_LOCATE_UPDATE: id={} symbol={} status={}", r.id, r.symbol, to_string(r.status));
                auto it = std::find_if(short_locates.begin(), short_locates.end(),
                                       [&](const ShortLocateRequest& s) { return s.id == r.id; });
                // `r` refers to the request moved in either branch, so it must not be read after
                // this point.
                if (it != short_locates.end()) {
                    *it = std::move(e.request);
                } else {
                    short_locates.push_back(std::move(e.request));
                }
                change.short_locates = true;
            } else if constexpr (std::is_same_v<E, BrokerEvent::OrderUpdates>) {
                if (debug)
                    debug_line("ORDER_UPDATES accountId={} count={}", debug_quoted(e.account_id), e.orders.size());
                if (!current_account && !e.account_id.empty()) {
                    // Creates an empty list for an account that has nothing buffered yet.
                    auto& pending = pending_orders[e.account_id];
                    std::vector<Order> finished;
                    merge_orders(pending, finished, e.orders);
                    // The pending map has one list per account, so ended orders are put back at
                    // its end. merge_orders has removed their earlier entries, so no id is doubled
                    // by this, and the list is split once the account becomes current.
                    pending.insert(pending.end(), finished.begin(), finished.end());
                } else if (is_current_account(e.account_id)) {
                    // The old statuses must be read before the merge overwrites them.
                    change.order_statuses = status_changes(all_orders(orders, finished_orders), e.orders);
                    merge_orders(orders, finished_orders, std::move(e.orders));
                    change.orders = true;
                }
            } else if constexpr (std::is_same_v<E, BrokerEvent::PositionUpdates>) {
                if (debug)
                    debug_line("POSITION_UPDATES accountId={} count={}", debug_quoted(e.account_id),
                               e.positions.size());
                // Ahead of the branches because buffered updates need their symbols as well:
                // same_position may have nothing else to match them by.
                fill_in_symbols(e.positions, instruments);
                if (!current_account && !e.account_id.empty()) {
                    merge_positions(pending_positions[e.account_id], std::move(e.positions));
                } else if (is_current_account(e.account_id)) {
                    merge_positions(positions, std::move(e.positions));
                    change.positions = true;
                }
            } else if constexpr (std::is_same_v<E, BrokerEvent::Fills>) {
                if (debug) debug_line("FILLS accountId={} count={}", debug_quoted(e.account_id), e.fills.size());
                // Fills of another account are ignored rather than buffered.
                if (is_current_account(e.account_id)) {
                    merge_fills(fills, std::move(e.fills), change.fill_ids);
                    // A report that repeats known executions lists no id and so raises no change.
                    change.fills = !change.fill_ids.empty();
                }
            } else if constexpr (std::is_same_v<E, BrokerEvent::Connection>) {
                if (debug) debug_line("CONNECTION state={} text={}", to_string(e.notice.state), e.notice.text);
                connection = std::move(e.notice);
                change.connection = true;
            } else {
                // A tick changes nothing in the state. The assertion makes a payload type added
                // without a branch here fail to compile instead of being ignored.
                static_assert(std::is_same_v<E, BrokerEvent::Tick>);
            }
        },
        event.payload);
    return change;
}

}  // namespace quillon
