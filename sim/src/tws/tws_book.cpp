/*
 * Keeps one scenario as the live state of a simulated account and changes it as orders are placed,
 * cancelled and filled. place stores an order and at most suggests a fill price; quantities, cash
 * and positions move only when fill is called with that order's id. fill updates the order first,
 * then the account figures, then the position, and hands back copies taken after the change. The
 * lookups read the same scenario, so they see those changes at once. Finished orders stay in the
 * list, which is how a reused id is recognised.
 */
#include "tws/tws_book.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace quillon::sim::tws {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Works by exclusion: a status not listed here, including one made up by a scenario, counts as
// working.
bool is_working_status(const std::string& status) {
    return status != "Filled" && status != "Cancelled" && status != "ApiCancelled" && status != "Inactive";
}

// A perm_id of 0 stands for not assigned yet. The next order id ends up above every loaded order:
// with next_valid_id 1 and an open order 41 it becomes 42.
TwsBook::TwsBook(TwsScenario scenario) : scenario_(std::move(scenario)) {
    next_order_id_ = scenario_.next_valid_id;
    for (auto& o : scenario_.open_orders) {
        if (o.perm_id == 0) o.perm_id = next_perm_id_++;
        next_order_id_ = std::max(next_order_id_, o.order_id + 1);
    }
}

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

// Resolves the contract, then applies a rejection, then looks the id up to tell a new order from a
// modification or a duplicate. A general reject_orders reason takes precedence over one for the
// symbol.
TwsPlacement TwsBook::place(TwsOrder o) {
    TwsPlacement result;
    auto& c = o.contract;
    std::optional<std::string> reject = scenario_.reject_orders;
    if (auto it = scenario_.reject_symbols.find(c.symbol); !reject && it != scenario_.reject_symbols.end())
        reject = it->second;
    // TWS resolves the contract: fill in what the client left out from what we know of the symbol.
    for (const auto& d : scenario_.contract_details) {
        // The first entry with the same symbol and security type wins, and only fields the client
        // left blank are filled in.
        if (upper(d.contract.symbol) == upper(c.symbol) && d.contract.sec_type == c.sec_type) {
            if (c.con_id == 0) c.con_id = d.contract.con_id;
            if (c.local_symbol.empty()) c.local_symbol = d.contract.local_symbol;
            if (c.trading_class.empty()) c.trading_class = d.contract.trading_class;
            if (c.primary_exchange.empty()) c.primary_exchange = d.contract.primary_exchange;
            break;
        }
    }
    // Without a match in the contract details, a position in the same symbol can still supply the
    // contract id, which fill later uses to find the position.
    if (c.con_id == 0)
        for (const auto& p : scenario_.positions)
            if (p.contract.symbol == c.symbol && p.contract.con_id != 0) {
                c.con_id = p.contract.con_id;
                break;
            }
    // Returned only now so that the rejected order carries its resolved contract. The book itself
    // has not changed.
    if (reject) {
        result.outcome = TwsPlacement::Outcome::Rejected;
        result.reason = *reject;
        result.order = std::move(o);
        return result;
    }
    auto it = std::find_if(scenario_.open_orders.begin(), scenario_.open_orders.end(),
                           [&](const TwsOrder& x) { return x.order_id == o.order_id; });
    if (it != scenario_.open_orders.end()) {
        if (is_working_status(it->status) && it->client_id == o.client_id) {
            // Same id, still working, same client: TWS treats it as a modification.
            o.perm_id = it->perm_id;
            // What has been executed so far is the book's knowledge, so it is carried over and not
            // taken from the client's message.
            o.status = it->status;
            o.filled = it->filled;
            o.avg_fill_price = it->avg_fill_price;
            *it = o;
        } else {
            // The stored order stays untouched, and the result carries the order as it was just
            // sent.
            result.outcome = TwsPlacement::Outcome::Duplicate;
        }
    } else {
        o.perm_id = next_perm_id_++;
        o.status = scenario_.placed_order_status;
        scenario_.open_orders.push_back(o);
        next_order_id_ = std::max(next_order_id_, o.order_id + 1);
        // Only a new market order gets here, not a modification. fill_at is a request to the
        // caller, who has to call fill; a symbol without an entry in fill_prices gets 100.
        if (scenario_.fill_market_orders && o.order_type == "MKT") {
            auto p = scenario_.fill_prices.find(c.symbol);
            result.fill_at = p != scenario_.fill_prices.end() ? p->second : 100;
        }
    }
    result.order = std::move(o);
    return result;
}

// A cancelled order keeps its place in the list with its new status, so cancelling it again gives
// NotCancellable and placing its id again gives Duplicate.
TwsCancellation TwsBook::cancel(int64_t order_id) {
    TwsCancellation result;
    for (auto& o : scenario_.open_orders)
        if (o.order_id == order_id) {
            if (is_working_status(o.status)) {
                o.status = "Cancelled";
                result.outcome = TwsCancellation::Outcome::Cancelled;
            } else {
                result.outcome = TwsCancellation::Outcome::NotCancellable;
            }
            result.order = o;
            break;
        }
    return result;
}

std::optional<TwsFill> TwsBook::fill(int64_t order_id, double quantity, double price) {
    auto it = std::find_if(scenario_.open_orders.begin(), scenario_.open_orders.end(),
                           [&](const TwsOrder& x) { return x.order_id == order_id; });
    if (it == scenario_.open_orders.end()) return std::nullopt;
    TwsFill fill;
    const double before = it->filled;
    it->filled = before + quantity;
    // Average weighted by quantity: 100 filled at 10 and then 50 at 13 give (1000 + 650) / 150 =
    // 11. The test avoids dividing by zero.
    it->avg_fill_price = it->filled > 0 ? (it->avg_fill_price * before + price * quantity) / it->filled : 0;
    it->last_fill_price = price;
    it->remaining = std::max(0.0, it->total_quantity - it->filled);
    it->status = *it->remaining <= 0 ? "Filled" : "Submitted";
    fill.order = *it;
    const TwsOrder& o = fill.order;
    fill.exec_id = "0000e0d5." + std::to_string(next_exec_++) + ".01.01";
    // Half a cent per unit with a minimum of 1: a fill of 100 costs 1, a fill of 400 costs 2.
    fill.commission = std::max(1.0, 0.005 * quantity);

    // The account's position moves by the signed fill.
    const double signed_qty = o.action == "BUY" ? quantity : -quantity;
    // The contract id decides when the order has one, and the symbol only when it does not.
    auto pos = std::find_if(scenario_.positions.begin(), scenario_.positions.end(), [&](const TwsPosition& p) {
        return p.account == o.account && (o.contract.con_id != 0 ? p.contract.con_id == o.contract.con_id
                                                                 : p.contract.symbol == o.contract.symbol);
    });
    if (pos == scenario_.positions.end()) {
        TwsPosition p;
        p.account = o.account;
        p.contract = o.contract;
        if (!o.contract.primary_exchange.empty()) p.contract.exchange = o.contract.primary_exchange;
        scenario_.positions.push_back(p);
        // push_back may move the vector's storage, so the iterator is taken afresh.
        pos = std::prev(scenario_.positions.end());
    }
    const double old_qty = pos->position;
    const double new_qty = old_qty + signed_qty;
    if (old_qty != 0 && (old_qty > 0) != (signed_qty > 0)) {
        // What the closing part of the fill gains or loses against the average cost is realized.
        const double closed = std::min(std::abs(signed_qty), std::abs(old_qty));
        // Selling 150 at 12 out of a long 100 that cost 10 closes 100 and realizes 200. The last
        // factor turns the sign for a short position, which gains when the price falls.
        fill.realized = (price - pos->avg_cost) * closed * (old_qty > 0 ? 1 : -1);
    }
    move_account_figures(o.account, signed_qty * price, fill.realized);
    // A flip restarts the cost at the fill price: in the example of 100 long and 150 sold, the 50
    // left short cost 12. A position closed to zero, or merely reduced, keeps its old average
    // cost.
    if (old_qty == 0 || (old_qty > 0) != (new_qty > 0)) {
        pos->avg_cost = new_qty == 0 ? pos->avg_cost : price;  // opened or flipped
    } else if (std::abs(new_qty) > std::abs(old_qty)) {
        // Absolute quantities make the average work for shorts too: 100 short at 20 plus 100 more
        // at 22 gives 21.
        pos->avg_cost = (std::abs(old_qty) * pos->avg_cost + quantity * price) / std::abs(new_qty);
    }
    pos->position = new_qty;
    fill.position = *pos;
    return fill;
}

// traded_value is positive for a purchase and negative for a sale, so subtracting it moves cash
// the right way: 10000.00 less a purchase of 500 becomes 9500.00.
void TwsBook::move_account_figures(const std::string& account, double traded_value, double realized) {
    // Buying spends cash and selling brings it in.
    for (auto& row : scenario_.account_summary) {
        if (row.account != account || (row.tag != "AvailableFunds" && row.tag != "TotalCashValue")) continue;
        char* end = nullptr;
        const double value = std::strtod(row.value.c_str(), &end);
        // strtod stops at the first character it cannot use, so "1,000" leaves `end` at the comma
        // and the row is skipped.
        if (row.value.empty() || *end) continue;  // a value that is not a number stays as the scenario wrote it
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", value - traded_value);
        row.value = text;
    }
    // Fills that realize nothing are skipped, so an unset P&L figure stays unset until there is an
    // amount to add; from then on unset counts as 0.
    if (auto it = scenario_.pnl.find(account); it != scenario_.pnl.end() && realized != 0) {
        it->second.realized = it->second.realized.value_or(0) + realized;
        it->second.daily = it->second.daily.value_or(0) + realized;
    }
}

// The sample is built for the answer and not stored, so fill does not find it as a position.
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

std::vector<TwsSymbolSample> TwsBook::matching_symbols(std::string_view pattern_text) const {
    const auto pattern = upper(pattern_text);
    std::vector<TwsSymbolSample> matches;
    for (const auto& s : scenario_.symbol_samples) {
        if (matches.size() >= 16) break;  // TWS returns at most 16
        // rfind limited to position 0 is a prefix test. An empty pattern is a prefix of every
        // symbol, so it yields the first 16 samples.
        const bool by_symbol = upper(s.contract.symbol).rfind(pattern, 0) == 0;
        const bool by_name = !pattern.empty() && upper(s.description).find(pattern) != std::string::npos;
        if (by_symbol || by_name) matches.push_back(s);
    }
    return matches;
}

std::vector<TwsContractDetails> TwsBook::contract_details(int64_t con_id, std::string_view symbol,
                                                          std::string_view sec_type, std::string_view currency) const {
    const auto wanted_symbol = upper(symbol);
    std::vector<TwsContractDetails> out;
    for (const auto& d : scenario_.contract_details) {
        const auto& c = d.contract;
        // A nonzero con_id decides alone and the other arguments are ignored. Otherwise several
        // entries can match, for instance one symbol in two currencies when no currency is given.
        const bool match = con_id != 0
                               ? c.con_id == con_id
                               : upper(c.symbol) == wanted_symbol && (sec_type.empty() || c.sec_type == sec_type) &&
                                     (currency.empty() || c.currency == currency);
        if (match) out.push_back(d);
    }
    return out;
}

}  // namespace quillon::sim::tws
