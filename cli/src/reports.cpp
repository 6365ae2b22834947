#include "reports.h"

#include <fmt/format.h>

namespace quillon::cli {

const std::string& text_or_unknown(const std::optional<std::string>& value) {
    static const std::string unknown = "?";
    return value ? *value : unknown;
}

namespace {

// Absent numbers print as 0.
double number_or_zero(const std::optional<double>& value) { return value.value_or(0.0); }

const char* paper_or_live(const Account& account) { return account.is_paper() ? "Paper" : "Live"; }

}  // namespace

std::string status_report(const AppState& state) {
    std::string out = "=== Account Status ===\n";
    if (const auto& account = state.current_account) {
        out += fmt::format("Account:  {} ({})\n", account->id, text_or_unknown(account->accountCode));
        out += fmt::format("Type:     {}\n", paper_or_live(*account));
        if (account->currency) out += fmt::format("Currency: {}\n", *account->currency);
    }
    if (const auto& m = state.metrics) {
        out += "\n--- Metrics ---\n";
        const std::pair<const char*, const std::optional<double>*> lines[] = {
            {"Equity:          ", &m->equity},        {"Cash Balance:    ", &m->cashWithoutLoan},
            {"Available Funds: ", &m->availableFunds}, {"Open P&L:        ", &m->openPl},
            {"Initial Margin:  ", &m->initialMargin},
        };
        for (const auto& [label, value] : lines) {
            if (*value) out += fmt::format("{}{:>12.2f}\n", label, **value);
        }
    }
    out += fmt::format("\nPositions: {}\nOrders:    {}\n", state.positions.size(), state.orders.size());
    return out;
}

std::string positions_report(const AppState& state) {
    if (state.positions.empty()) return "No open positions.\n";
    std::string out = fmt::format("{:<10} {:>8} {:>12} {:>12}\n", "Symbol", "Qty", "Cost", "Cost Basis");
    out += std::string(46, '-') + "\n";
    for (const auto& p : state.positions) {
        std::optional<std::string> symbol = p.symbol;
        if (!symbol && p.positionKey) symbol = p.positionKey->positionCode;
        out += fmt::format("{:<10} {:>8.1f} {:>12.2f} {:>12.2f}\n", text_or_unknown(symbol),
                           number_or_zero(p.quantity), number_or_zero(p.cost), number_or_zero(p.costBasis));
    }
    return out;
}

std::string orders_report(const AppState& state) {
    if (state.orders.empty()) return "No pending orders.\n";
    std::string out =
        fmt::format("{:<10} {:>6} {:>8} {:>8} {:>10} {:>10}\n", "Symbol", "Side", "Type", "Qty", "Price", "Status");
    out += std::string(58, '-') + "\n";
    for (const auto& o : state.orders) {
        // Quantity and price come from the first leg, as the broker shows them per leg.
        const OrderLeg* leg = o.legs && !o.legs->empty() ? &o.legs->front() : nullptr;
        out += fmt::format("{:<10} {:>6} {:>8} {:>8.1f} {:>10.2f} {:>10}\n", text_or_unknown(o.instrument),
                           text_or_unknown(o.side), text_or_unknown(o.type),
                           leg ? number_or_zero(leg->quantity) : 0.0, leg ? number_or_zero(leg->price) : 0.0,
                           text_or_unknown(o.status));
    }
    return out;
}

std::string accounts_report(const AppState& state) {
    std::string out = "=== Accounts ===\n";
    const auto current = state.current_account_id();
    for (const auto& a : state.accounts) {
        std::string assets;
        if (a.tradeAssetTypes) assets = fmt::format("{}", fmt::join(*a.tradeAssetTypes, ", "));
        out += fmt::format("  {} ({}) - {} {}{}\n", a.id, text_or_unknown(a.accountCode), paper_or_live(a), assets,
                           current && *current == a.id ? " *" : "");
    }
    return out;
}

}  // namespace quillon::cli
