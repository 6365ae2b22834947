/*
 * Keeps the simulated account state in one scenario copy and changes it as orders are placed,
 * cancelled and filled. place checks an order and stores or modifies it, cancel changes its
 * status, and both hand back a result describing the answer. Fills come from a direct call to fill
 * or from the schedule through due_fills, and both end in fill_order, which moves the order, the
 * position, the cash figures and the P&L together and logs the execution. Finished orders stay in
 * the list with their final status, so their ids remain taken. The queries read that same state
 * and return copies, except details_of, which returns a pointer into it.
 */
#include "tws/tws_book.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

namespace quillon::sim::tws {

namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char above 127 can have.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A price is on the grid when it is a whole number of ticks, up to the rounding of its decimal text.
bool on_tick_grid(double price, double tick) {
    // A tick of zero or less means no grid, and the early return also avoids dividing by it.
    if (!(tick > 0)) return true;
    const double ticks = price / tick;
    // The tolerance is a fraction of a tick, not of the price. With a tick of 0.01, 0.07 divides
    // to almost exactly 7 and passes, while 100.015 gives 10001.5 and fails.
    return std::abs(ticks - std::round(ticks)) < 1e-6;
}

// "yyyyMMdd HH:mm:ss UTC", as TWS writes an execution's time for a user whose TWS shows UTC.
std::string utc_time_text(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S UTC", &tm);
    return text;
}

}  // namespace

// Whatever is not one of these four final statuses counts as working, including PendingCancel and
// any custom text from the scenario. Modifying, cancelling and scheduled fills all depend on this
// test.
bool is_working_status(const std::string& status) {
    return status != "Filled" && status != "Cancelled" && status != "ApiCancelled" && status != "Inactive";
}

// Permanent ids are given out before the first fills run, because a fill keeps a copy of its
// order. The next order id ends up above those already in the scenario: a next_valid_id of 1 with
// an open order 7 gives 8.
TwsBook::TwsBook(TwsScenario scenario) : scenario_(std::move(scenario)) {
    next_order_id_ = scenario_.next_valid_id;
    for (auto& o : scenario_.open_orders) {
        if (o.perm_id == 0) o.perm_id = next_perm_id_++;
        next_order_id_ = std::max(next_order_id_, o.order_id + 1);
    }
    due_fills(std::chrono::milliseconds{0});  // the fills made before the start are today's executions
}

// The edit may add orders without a permanent id, so those still at 0 get one afterwards, as in
// the constructor.
void TwsBook::change(const std::function<void(TwsScenario&)>& edit) {
    edit(scenario_);
    for (auto& o : scenario_.open_orders)
        if (o.perm_id == 0) o.perm_id = next_perm_id_++;
}

std::optional<TwsOrder> TwsBook::order(int64_t order_id) const {
    for (const auto& o : scenario_.open_orders)
        if (o.order_id == order_id) return o;
    return std::nullopt;
}

std::vector<TwsOrder> TwsBook::working_orders() const {
    std::vector<TwsOrder> out;
    for (const auto& o : scenario_.open_orders)
        if (is_working_status(o.status)) out.push_back(o);
    return out;
}

// Details, positions and orders all count as knowledge of a contract, so a position can be traded
// by its id even when the scenario gives no details for it.
bool TwsBook::knows_con_id(int64_t con_id) const {
    for (const auto& d : scenario_.contract_details)
        if (d.contract.con_id == con_id) return true;
    for (const auto& p : scenario_.positions)
        if (p.contract.con_id == con_id) return true;
    for (const auto& o : scenario_.open_orders)
        if (o.contract.con_id == con_id) return true;
    return false;
}

// A non-zero contract id decides alone. Otherwise symbol (in any case) and security type must
// match, and an empty currency accepts any; the first match wins. The pointer refers into the
// scenario and is valid only until the details list changes.
const TwsContractDetails* TwsBook::details_of(const TwsContract& c) const {
    for (const auto& d : scenario_.contract_details) {
        const auto& k = d.contract;
        const bool match = c.con_id != 0 ? k.con_id == c.con_id
                                         : upper(k.symbol) == upper(c.symbol) && k.sec_type == c.sec_type &&
                                               (c.currency.empty() || k.currency == c.currency);
        if (match) return &d;
    }
    return nullptr;
}

// The checks run in a fixed order: unknown contract, price off the grid, rejection, then the order
// id. The first three return before the order list is touched, so a refused modification leaves
// the stored order as it was. The result carries the order with whatever contract fields were
// filled in by then.
TwsPlacement TwsBook::place(TwsOrder o) {
    TwsPlacement result;
    auto& c = o.contract;
    if (c.con_id != 0 && !knows_con_id(c.con_id)) {
        result.outcome = TwsPlacement::Outcome::UnknownContract;
        result.order = std::move(o);
        return result;
    }
    // TWS resolves the contract: fill in what the client left out from what we know of it.
    const TwsContractDetails* details = details_of(c);
    if (details) {
        const auto& d = details->contract;
        if (c.con_id == 0) c.con_id = d.con_id;
        if (c.symbol.empty()) c.symbol = d.symbol;
        if (c.local_symbol.empty()) c.local_symbol = d.local_symbol;
        if (c.trading_class.empty()) c.trading_class = d.trading_class;
        if (c.primary_exchange.empty()) c.primary_exchange = d.primary_exchange;
        if (c.multiplier.empty()) c.multiplier = d.multiplier;
    }
    // With no details to give an id, a held position with exactly the same symbol supplies it, so
    // that a later fill finds that position by contract id.
    if (c.con_id == 0)
        for (const auto& p : scenario_.positions)
            if (p.contract.symbol == c.symbol && p.contract.con_id != 0) {
                c.con_id = p.contract.con_id;
                break;
            }
    // The grid is known only through the details; without them, or without a limit price, this
    // check is passed over.
    if (details && o.lmt_price && !on_tick_grid(*o.lmt_price, details->min_tick)) {
        result.outcome = TwsPlacement::Outcome::OffGrid;
        result.order = std::move(o);
        return result;
    }
    // A reason for all orders wins over one for the symbol, which is looked up only when the first
    // is absent.
    std::optional<std::string> reject = scenario_.reject_orders;
    if (auto it = scenario_.reject_symbols.find(c.symbol); !reject && it != scenario_.reject_symbols.end())
        reject = it->second;
    if (reject) {
        result.outcome = TwsPlacement::Outcome::Rejected;
        result.reason = *reject;
        result.order = std::move(o);
        return result;
    }
    // The search covers the orders of all clients, finished ones included, so an id used by
    // another client or by a filled order ends as a duplicate below.
    auto it = std::find_if(scenario_.open_orders.begin(), scenario_.open_orders.end(),
                           [&](const TwsOrder& x) { return x.order_id == o.order_id; });
    if (it != scenario_.open_orders.end()) {
        if (is_working_status(it->status) && it->client_id == o.client_id) {
            // Same id, still working, same client: TWS treats it as a modification.
            o.perm_id = it->perm_id;
            // The incoming order replaces the stored one whole, so its progress must be copied
            // over first. An order for 100 with 40 filled, modified to 150, still has 40 filled,
            // and the next fill averages from there.
            o.status = it->status;
            o.filled = it->filled;
            o.avg_fill_price = it->avg_fill_price;
            *it = o;
        } else {
            result.outcome = TwsPlacement::Outcome::Duplicate;
        }
    } else {
        o.perm_id = next_perm_id_++;
        o.status = scenario_.placed_order_status;
        if (auto n = scenario_.order_notices.find(c.symbol); n != scenario_.order_notices.end())
            result.notices = n->second;
        if (auto st = scenario_.placed_statuses.find(c.symbol); st != scenario_.placed_statuses.end()) {
            // An empty status for the symbol means the order gets no status answer. It is stored
            // all the same, with the general placed status set above.
            result.silent = st->second.empty();
            if (!result.silent) o.status = st->second;
        }
        scenario_.open_orders.push_back(o);
        next_order_id_ = std::max(next_order_id_, o.order_id + 1);
        // This only notes the price, 100 if the symbol has none; nothing is filled here. The
        // position moves when fill is called, and a modification does not get this far.
        if (scenario_.fill_market_orders && o.order_type == "MKT") {
            auto p = scenario_.fill_prices.find(c.symbol);
            result.fill_at = p != scenario_.fill_prices.end() ? p->second : 100;
        }
    }
    result.order = std::move(o);
    return result;
}

// Both the order id and the client id must match, so one client cannot cancel another's order, and
// the master client gets no exception here. If nothing matches, the result keeps its initial
// values.
TwsCancellation TwsBook::cancel(int64_t order_id, int client_id) {
    TwsCancellation result;
    if (order_id == 0) return result;  // the id of every order entered in TWS names none of them
    for (auto& o : scenario_.open_orders) {
        if (o.order_id != order_id || o.client_id != client_id) continue;
        if (!is_working_status(o.status)) {
            result.outcome = TwsCancellation::Outcome::NotCancellable;
        } else {
            switch (scenario_.cancel_answer) {
                case CancelAnswer::Cancelled:
                    o.status = "Cancelled";
                    result.outcome = TwsCancellation::Outcome::Cancelled;
                    break;
                case CancelAnswer::PendingCancel:
                    // PendingCancel still counts as working, so scheduled fills can go on arriving
                    // and the order can be cancelled again.
                    o.status = "PendingCancel";
                    result.outcome = TwsCancellation::Outcome::PendingCancel;
                    break;
                case CancelAnswer::Silent: result.outcome = TwsCancellation::Outcome::Unanswered; break;
            }
        }
        // Copied after the switch, so the returned order shows its new status.
        result.order = o;
        break;
    }
    return result;
}

// The master client sees the orders of all clients; when none is configured, an order reaches just
// the client that owns it.
bool TwsBook::reaches(const TwsOrder& order, int client_id) const {
    return order.client_id == client_id || (scenario_.master_client_id && *scenario_.master_client_id == client_id);
}

std::optional<TwsFill> TwsBook::fill(int64_t order_id, double quantity, double price) {
    auto it = std::find_if(scenario_.open_orders.begin(), scenario_.open_orders.end(),
                           [&](const TwsOrder& x) { return x.order_id == order_id; });
    if (it == scenario_.open_orders.end()) return std::nullopt;
    return fill_order(*it, quantity, price);
}

// Applied fills leave the schedule, so a second call with the same time does not repeat them. Only
// the front entry is looked at, so the entries must be in order of time. With 100 ordered and
// fills of 60, 40 and 10 all due, the first two complete the order, its status becomes Filled and
// the third stays unapplied.
std::vector<TwsFill> TwsBook::due_fills(std::chrono::milliseconds elapsed) {
    std::vector<TwsFill> out;
    for (auto& o : scenario_.open_orders) {
        while (!o.fills.empty() && o.fills.front().after <= elapsed && is_working_status(o.status)) {
            // A copy, since the erase on the next step would leave a reference to the front entry
            // pointing at something else.
            const TwsScheduledFill next = o.fills.front();
            o.fills.erase(o.fills.begin());
            out.push_back(fill_order(o, next.quantity, next.price));
        }
    }
    return out;
}

// Uses the same working-status test as due_fills; otherwise a finished order with leftover entries
// would report a due time that due_fills can never clear.
std::optional<std::chrono::milliseconds> TwsBook::next_fill_due() const {
    std::optional<std::chrono::milliseconds> due;
    for (const auto& o : scenario_.open_orders)
        if (!o.fills.empty() && is_working_status(o.status) && (!due || o.fills.front().after < *due))
            due = o.fills.front().after;
    return due;
}

TwsFill TwsBook::fill_order(TwsOrder& order, double quantity, double price) {
    auto* it = &order;
    TwsFill fill;
    const double before = it->filled;
    it->filled = before + quantity;
    // The average is weighted by quantity: 40 at 10 followed by 60 at 11 gives (400 + 660) / 100 =
    // 10.6. The test guards the division when nothing is filled.
    it->avg_fill_price = it->filled > 0 ? (it->avg_fill_price * before + price * quantity) / it->filled : 0;
    it->last_fill_price = price;
    it->remaining = std::max(0.0, it->total_quantity - it->filled);
    it->status = *it->remaining <= 0 ? "Filled" : "Submitted";
    // The copy is taken once quantity, average and status are up to date, so the fill reports the
    // order as it stands after it.
    fill.order = *it;
    const TwsOrder& o = fill.order;
    fill.exec_id = "0000e0d5." + std::to_string(next_exec_++) + ".01.01";
    // 0.005 per unit with a minimum of 1: a fill of 100 costs 1 and one of 400 costs 2.
    fill.commission = std::max(1.0, 0.005 * quantity);
    fill.quantity = quantity;
    fill.price = price;
    fill.time = utc_time_text(std::chrono::system_clock::now());

    // The account's position moves by the signed fill.
    const double signed_qty = o.action == "BUY" ? quantity : -quantity;
    auto pos = std::find_if(scenario_.positions.begin(), scenario_.positions.end(), [&](const TwsPosition& p) {
        return p.account == o.account && (o.contract.con_id != 0 ? p.contract.con_id == o.contract.con_id
                                                                 : p.contract.symbol == o.contract.symbol);
    });
    if (pos == scenario_.positions.end()) {
        TwsPosition p;
        p.account = o.account;
        p.contract = o.contract;
        // The position is listed under the primary exchange when that is known, and otherwise
        // keeps the exchange of the order.
        if (!o.contract.primary_exchange.empty()) p.contract.exchange = o.contract.primary_exchange;
        scenario_.positions.push_back(p);
        // push_back may move the list's elements, so the iterator has to be taken again.
        pos = std::prev(scenario_.positions.end());
    }
    const double old_qty = pos->position;
    const double new_qty = old_qty + signed_qty;
    // Only a fill against the position's direction realizes anything, and this must be worked out
    // before the average cost changes below. Long 100 at 10, selling 150 at 12 closes 100 and
    // realizes 200; the remaining 50 open a short position at 12.
    if (old_qty != 0 && (old_qty > 0) != (signed_qty > 0)) {
        // What the closing part of the fill gains or loses against the average cost is realized.
        const double closed = std::min(std::abs(signed_qty), std::abs(old_qty));
        fill.realized = (price - pos->avg_cost) * closed * (old_qty > 0 ? 1 : -1);
    }
    move_account_figures(o.account, signed_qty * price, fill.realized);
    if (old_qty == 0 || (old_qty > 0) != (new_qty > 0)) {
        pos->avg_cost = new_qty == 0 ? pos->avg_cost : price;  // opened or flipped
    } else if (std::abs(new_qty) > std::abs(old_qty)) {
        // Adding in the same direction averages by quantity: 100 at 10 plus 50 at 13 gives 1650 /
        // 150 = 11. A fill that merely reduces the position leaves the cost alone, and a closed
        // position stays in the list with quantity 0.
        pos->avg_cost = (std::abs(old_qty) * pos->avg_cost + quantity * price) / std::abs(new_qty);
    }
    pos->position = new_qty;
    fill.position = *pos;
    executions_.push_back(fill);
    return fill;
}

// The traded value is positive for a purchase and negative for a sale, so one subtraction serves
// both: buying 100 at 12 takes 1200 off, selling them adds 1200.
void TwsBook::move_account_figures(const std::string& account, double traded_value, double realized) {
    // Buying spends cash and selling brings it in.
    for (auto& row : scenario_.account_summary) {
        if (row.account != account || (row.tag != "AvailableFunds" && row.tag != "TotalCashValue")) continue;
        char* end = nullptr;
        const double value = std::strtod(row.value.c_str(), &end);
        // The test for empty text is separate because strtod stops at once on it and leaves end at
        // the terminator, just as after a complete number.
        if (row.value.empty() || *end) continue;  // a value that is not a number stays as the scenario wrote it
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", value - traded_value);
        row.value = text;
    }
    // An account without a P&L entry does not get one. A realized amount of zero changes nothing,
    // so figures the scenario left unset stay unset until a fill realizes something.
    if (auto it = scenario_.pnl.find(account); it != scenario_.pnl.end() && realized != 0) {
        it->second.realized = it->second.realized.value_or(0) + realized;
        it->second.daily = it->second.daily.value_or(0) + realized;
    }
}

// The sample stands in only for an empty list and is not stored. A position closed to zero still
// counts as an entry, so no sample appears after it.
std::vector<TwsPosition> TwsBook::positions_or_sample() const {
    if (!scenario_.positions.empty()) return scenario_.positions;
    TwsPosition p;
    p.account = scenario_.managed_accounts.empty() ? "DU1234567" : scenario_.managed_accounts.front();
    p.contract.con_id = 265598;
    p.contract.symbol = "AAPL";
    p.contract.sec_type = "STK";
    p.contract.exchange = "NASDAQ";
    p.contract.currency = "USD";
    p.position = 1;
    p.avg_cost = 100;
    return {p};
}

std::vector<TwsSummaryRow> TwsBook::summary_rows(const std::vector<std::string>& tags) const {
    const std::set<std::string> wanted(tags.begin(), tags.end());
    // A "$LEDGER..." group asks for the per-currency cash tags, whose names vary: every row then.
    const bool ledger =
        std::any_of(tags.begin(), tags.end(), [](const std::string& t) { return t.rfind("$LEDGER", 0) == 0; });
    std::vector<TwsSummaryRow> out;
    for (const auto& row : scenario_.account_summary)
        if (ledger || wanted.count(row.tag)) out.push_back(row);
    return out;
}

// Symbols match from their start, descriptions anywhere, both in any case: "app" finds a
// description "Apple Inc" but not the symbol AAPL. An empty pattern is a prefix of every symbol
// and so returns the first 16 samples.
std::vector<TwsSymbolSample> TwsBook::matching_symbols(std::string_view pattern_text) const {
    const auto pattern = upper(pattern_text);
    std::vector<TwsSymbolSample> matches;
    for (const auto& s : scenario_.symbol_samples) {
        if (matches.size() >= 16) break;  // TWS returns at most 16
        const bool by_symbol = upper(s.contract.symbol).rfind(pattern, 0) == 0;
        const bool by_name = !pattern.empty() && upper(s.description).find(pattern) != std::string::npos;
        if (by_symbol || by_name) matches.push_back(s);
    }
    return matches;
}

namespace {

// Whether `exchange` is the contract's own or one of its comma-separated valid exchanges.
bool trades_on(const TwsContractDetails& d, const std::string& exchange) {
    if (d.contract.exchange == exchange) return true;
    std::size_t start = 0;
    // Whole names are compared, so "ISE" does not match "ISLAND". Setting the missing last comma
    // to the end of the text lets the final name be checked too, after which start passes the size
    // and the loop ends.
    while (start <= d.valid_exchanges.size()) {
        auto comma = d.valid_exchanges.find(',', start);
        if (comma == std::string::npos) comma = d.valid_exchanges.size();
        if (d.valid_exchanges.compare(start, comma - start, exchange) == 0) return true;
        start = comma + 1;
    }
    return false;
}

}  // namespace

std::vector<TwsContractDetails> TwsBook::contract_details(const ContractQuery& q) const {
    const auto wanted_symbol = upper(q.symbol);
    std::vector<TwsContractDetails> out;
    for (const auto& d : scenario_.contract_details) {
        const auto& c = d.contract;
        // A contract id settles the query alone: symbol, type, exchange and currency are ignored,
        // and the details keep their own exchange. Without an id, an empty symbol matches nothing.
        if (q.con_id != 0) {
            if (c.con_id == q.con_id) out.push_back(d);
            continue;
        }
        const bool match = !wanted_symbol.empty() && upper(c.symbol) == wanted_symbol &&
                           (q.sec_type.empty() || c.sec_type == q.sec_type) &&
                           (q.exchange.empty() || trades_on(d, q.exchange)) &&
                           (q.currency.empty() || c.currency == q.currency);
        if (!match) continue;
        out.push_back(d);
        if (!q.exchange.empty()) out.back().contract.exchange = q.exchange;  // TWS answers for the exchange asked
    }
    return out;
}

}  // namespace quillon::sim::tws
