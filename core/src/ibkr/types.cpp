/*
 * Turns decoded TWS records into the shared account, position, order and metrics records, and TWS
 * words into the words used elsewhere. Positions and orders both take their shown symbol from
 * display_symbol. An order's status first goes through normalize_order_status, and only the
 * resulting word is looked up in kPhases, so that table and the normalizer must agree on spelling.
 * Account figures come in two steps: metrics_from_summary builds the record, then
 * apply_pnl_overlay replaces its profit and loss fields.
 */
#include "ibkr/types.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "ibkr/account_values.h"
#include "text.h"

namespace quillon::ibkr {

// Only the prefix is tested: "DU" alone passes, while an empty or one-letter id does not.
bool is_paper_account_id(std::string_view account_id) {
    return account_id.starts_with("DU") || account_id.starts_with("DF");
}

Account account_from_ibkr(std::string_view account_id) {
    Account a;
    a.id = std::string(account_id);
    a.accountCode = std::string(account_id);
    // The currency is TWS's to say (the account summary's "Currency"); connect fills it in.
    a.paperMoney = is_paper_account_id(account_id);
    return a;
}

std::string display_symbol(const tws::Contract& contract) {
    // A contract with no security type is treated like a stock, so its local symbol is ignored
    // even when present.
    if (contract.sec_type.empty() || contract.sec_type == "STK" || contract.local_symbol.empty())
        return contract.symbol;
    // The exchange's symbol of the one contract ("ESH7", "AAPL  270115C00200000"), its padding
    // folded to one space.
    std::string shown;
    // A space is kept only after a non-space character, which drops leading padding and shrinks
    // each run to one. At most one trailing space can remain for the loop below to remove.
    for (char c : contract.local_symbol) {
        if (c == ' ' && (shown.empty() || shown.back() == ' ')) continue;
        shown.push_back(c);
    }
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    // A local symbol made only of spaces ends up empty here and falls back to the plain symbol.
    return shown.empty() ? contract.symbol : shown;
}

Position position_from_ibkr(const tws::Position& row) {
    Position p;
    const std::string symbol = display_symbol(row.contract);
    // The account is part of the uid because two accounts can hold the same contract.
    p.uid = fmt::format("{}-{}", row.account, row.contract.con_id);
    p.accountId = row.account;
    p.positionKey = PositionKey{std::to_string(row.contract.con_id), symbol};
    p.quantity = row.position;
    // TWS's average cost is per contract: an option's or a future's includes the multiplier.
    const double multiplier = contract_multiplier(row.contract);
    // The quantity above keeps its sign, but the cost does not. A position of -2 with an average
    // cost of 500 and a multiplier of 100 gives a cost of 1000 and a cost basis of 5 per unit.
    p.cost = row.avg_cost * std::fabs(row.position);
    p.costBasis = row.avg_cost / multiplier;
    p.symbol = symbol;
    if (!row.contract.currency.empty()) p.currency = row.contract.currency;
    p.multiplier = multiplier;
    return p;
}

namespace {

// A constant table, not a static vector: detached event threads may still read it while the
// process's exit handlers run.
struct Phase {
    std::string_view status;
    BrokerCapabilities::OrderPhase phase;
};
// The words must match what normalize_order_status returns, byte for byte. PENDINGCANCEL has no
// case of its own there: it is the upper-cased form of TWS's PendingCancel.
constexpr Phase kPhases[] = {
    {"PENDING", BrokerCapabilities::OrderPhase::Unsettled},     {"WORKING", BrokerCapabilities::OrderPhase::Working},
    {"PENDINGCANCEL", BrokerCapabilities::OrderPhase::Working}, {"FILLED", BrokerCapabilities::OrderPhase::Filled},
    {"CANCELLED", BrokerCapabilities::OrderPhase::Ended},       {"REJECTED", BrokerCapabilities::OrderPhase::Refused},
};

}  // namespace

std::vector<BrokerCapabilities::StatusMeaning> order_status_phases() {
    std::vector<BrokerCapabilities::StatusMeaning> out;
    for (const Phase& p : kPhases) out.push_back({std::string(p.status), p.phase});
    return out;
}

// Expects a normalized word: "FILLED" is final, but TWS's own "Filled" is not found. An unknown
// status counts as not ended, so such an order still shows as open.
bool is_final_status(std::string_view status) {
    for (const Phase& p : kPhases)
        if (p.status == status) return !is_open_phase(p.phase);
    return false;
}

// Matching is case-sensitive. A word that reaches the fallback and has no row in kPhases is never
// final.
std::string normalize_order_status(std::string_view status) {
    if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") return "PENDING";
    if (status == "Submitted") return "WORKING";
    if (status == "Filled") return "FILLED";
    if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
    if (status == "Inactive") return "REJECTED";
    return to_upper_unicode(status);
}

std::string order_type_word(std::string_view tws_order_type) {
    if (tws_order_type == "MKT") return "MARKET";
    if (tws_order_type == "LMT") return "LIMIT";
    if (tws_order_type == "STP") return "STOP";
    if (tws_order_type == "STP LMT") return "STOP_LIMIT";
    return std::string(tws_order_type);
}

std::string side_word(std::string_view tws_action) { return tws_action == "BUY" ? "BUY" : "SELL"; }

std::string time_in_force_word(std::string_view tws_tif) {
    if (tws_tif == "GTC" || tws_tif == "IOC" || tws_tif == "GTD") return std::string(tws_tif);
    return "DAY";
}

Order order_from_ibkr(const tws::OpenOrder& open_order, const tws::OrderStatus* status) {
    const tws::Order& o = open_order.order;
    Order out;
    out.account = o.account;
    // Orders entered by hand in TWS all have order id 0: their permanent id tells them apart.
    const bool by_hand = open_order.order_id == 0 && o.perm_id != 0;
    // The braces widen the order id to 64 bits, the width a permanent id may need. Order id 0 with
    // permanent id 1234567 gives "1234567"; if both are 0 the text is "0" and the order is not
    // treated as entered by hand.
    out.orderId = std::to_string(by_hand ? o.perm_id : std::int64_t{open_order.order_id});
    out.type = order_type_word(o.order_type);
    out.instrument = display_symbol(open_order.contract);
    // A given status record wins outright: the open order's own state is not consulted, even if
    // the record's word is empty.
    out.status = normalize_order_status(status != nullptr ? status->status : open_order.state.status);
    out.side = side_word(o.action);
    out.tif = time_in_force_word(o.tif);
    out.orderChainId = out.orderId;
    out.quantity = o.total_quantity;
    out.limitPrice = o.lmt_price;
    if (status != nullptr) {
        // An average price of 0 means nothing has filled yet, so it is not copied as a price. The
        // filled and remaining quantities are copied even when zero.
        if (status->avg_fill_price > 0) out.averagePrice = status->avg_fill_price;
        out.filledQuantity = status->filled;
        out.remainingQuantity = status->remaining;
    }
    out.timeInForce = out.tif;
    // Must come after the status is set above: it reads the normalized word, and the dereference
    // relies on that assignment.
    out.finalStatus = is_final_status(*out.status);
    out.clientId = o.client_id;
    // Orders entered in TWS have no API order id: no cancelOrder can name them.
    if (by_hand) out.cancellable = false;
    return out;
}

AccountMetrics metrics_from_summary(const std::map<std::string, double>& values) {
    // Keeps a tag that is missing apart from one whose value is 0.
    auto tag = [&values](const char* name) -> std::optional<double> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
    AccountMetrics m;
    m.availableFunds = tag("AvailableFunds");
    m.openPl = tag("UnrealizedPnL");
    m.equity = tag("EquityWithLoanValue");
    m.initialMargin = tag("InitMarginReq");
    m.maintenanceMargin = tag("MaintMarginReq");
    m.netLiquidation = tag("NetLiquidation");
    m.cashWithoutLoan = tag("TotalCashValue");
    m.stockBuyingPower = tag("BuyingPower");
    m.dayClosedPl = tag("RealizedPnL");
    // The cash of the account in its base currency: the summary's TotalCashValue, else the
    // ledger's CashBalance (BASE), which the account updates stream carries.
    m.cashBalance = tag("TotalCashValue");
    // The fallback depends on the tag being absent, not on its value: a TotalCashValue of 0 with a
    // CashBalance of 50 still gives 0.
    if (!m.cashBalance) m.cashBalance = tag("CashBalance");
    // Has to list every tag read above; one left out would also appear in otherFigures.
    // CashBalance is listed too, so it stays out of there even when TotalCashValue was used
    // instead.
    static constexpr std::string_view kNamed[] = {
        "AvailableFunds", "UnrealizedPnL",  "EquityWithLoanValue", "InitMarginReq", "MaintMarginReq",
        "NetLiquidation", "TotalCashValue", "BuyingPower",         "RealizedPnL",   "CashBalance"};
    for (const auto& [name, value] : values) {
        if (std::find(std::begin(kNamed), std::end(kNamed), name) != std::end(kNamed)) continue;
        // The map is created on the first leftover tag, so otherFigures stays absent when there is
        // none.
        if (!m.otherFigures) m.otherFigures.emplace();
        m.otherFigures->emplace(name, value);
    }
    return m;
}

// Works on its own copy of the metrics. It has to be applied again after each new summary, since
// metrics_from_summary never sets dayNetPl and fills openPl and dayClosedPl from the summary's
// tags.
AccountMetrics apply_pnl_overlay(AccountMetrics metrics, const tws::PnL& pnl) {
    metrics.openPl = pnl.unrealized_pnl;
    metrics.dayClosedPl = pnl.realized_pnl.value_or(0.0);
    metrics.dayNetPl = pnl.daily_pnl;
    metrics.settledFunds.reset();
    metrics.dayOpenPl.reset();
    return metrics;
}

std::string security_type_word(std::string_view sec_type) {
    struct Word {
        std::string_view code;
        const char* word;
    };
    static constexpr Word kWords[] = {
        {"STK", "Stock"},      {"OPT", "Option"},      {"FUT", "Future"},    {"IND", "Index"}, {"FOP", "FuturesOption"},
        {"CASH", "ForexPair"}, {"BAG", "Spread"},      {"WAR", "Warrant"},   {"BOND", "Bond"}, {"CMDTY", "Commodity"},
        {"NEWS", "News"},      {"FUND", "MutualFund"}, {"CRYPTO", "Crypto"}, {"CFD", "CFD"},
    };
    for (const Word& w : kWords)
        if (w.code == sec_type) return w.word;
    std::string out = "Other(\"";
    for (char c : sec_type) {
        // The backslash goes in before the character it escapes: the code A"B becomes
        // Other("A\"B"). An empty code gives Other("").
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\")";
    return out;
}

}  // namespace quillon::ibkr
