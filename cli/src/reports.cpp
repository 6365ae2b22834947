#include "reports.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "text.h"

namespace quillon::cli {

const std::string& text_or_unknown(const std::optional<std::string>& value) {
    static const std::string unknown = "?";
    return value ? *value : unknown;
}

namespace {

// Absent numbers print as 0.
double number_or_zero(const std::optional<double>& value) { return value.value_or(0.0); }

// Columns are padded by characters (UTF-8 code points), not by terminal cells, so a symbol's
// width does not depend on the terminal's idea of wide characters.
std::string left(std::string_view text, std::size_t width) {
    std::string out(text);
    for (std::size_t n = char_count(text); n < width; ++n) out += ' ';
    return out;
}

std::string right(std::string_view text, std::size_t width) {
    const std::size_t n = char_count(text);
    return (n < width ? std::string(width - n, ' ') : std::string()) + std::string(text);
}

// A figure with `precision` decimals, right-aligned; figures that are not finite print as NaN, inf
// or -inf in the same place.
std::string figure(double value, int precision, std::size_t width) {
    if (std::isnan(value)) return right("NaN", width);
    if (std::isinf(value)) return right(value > 0 ? "inf" : "-inf", width);
    return right(fmt::format("{:.{}f}", value, precision), width);
}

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
            {"Equity:          ", &m->equity},         {"Cash Balance:    ", &m->cashWithoutLoan},
            {"Available Funds: ", &m->availableFunds}, {"Open P&L:        ", &m->openPl},
            {"Initial Margin:  ", &m->initialMargin},
        };
        for (const auto& [label, value] : lines) {
            if (*value) out += fmt::format("{}{}\n", label, figure(**value, 2, 12));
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
        out += fmt::format("{} {} {} {}\n", left(text_or_unknown(position_symbol(p)), 10),
                           figure(number_or_zero(p.quantity), 1, 8), figure(number_or_zero(p.cost), 2, 12),
                           figure(number_or_zero(p.costBasis), 2, 12));
    }
    return out;
}

std::string orders_report(const AppState& state) {
    if (state.orders.empty()) return "No pending orders.\n";
    // The id first: the one `cancel` takes. Its column is as wide as the longest id (TWS's ids of
    // orders entered in TWS run to ten digits).
    auto id_of = [](const Order& o) -> const std::string& {
        return o.orderId ? *o.orderId : text_or_unknown(o.orderChainId);
    };
    std::size_t id_width = 2;
    for (const auto& o : state.orders) id_width = std::max(id_width, char_count(id_of(o)));
    std::string out = fmt::format("{} {:<10} {:>6} {:>8} {:>8} {:>10} {:>10}\n", left("Id", id_width), "Symbol", "Side",
                                  "Type", "Qty", "Price", "Status");
    out += std::string(id_width + 1 + 58, '-') + "\n";
    for (const auto& o : state.orders) {
        // Quantity and price come from the first leg where the broker gives legs (DXtrade), else from
        // the order itself (TWS orders have none).
        const double quantity = number_or_zero(order_quantity(o));
        const double price = number_or_zero(order_price(o));
        std::string row =
            fmt::format("{} {} {} {} {} {} {}", left(id_of(o), id_width), left(text_or_unknown(o.instrument), 10),
                        right(text_or_unknown(o.side), 6), right(text_or_unknown(o.type), 8), figure(quantity, 1, 8),
                        figure(price, 2, 10), right(text_or_unknown(o.status), 10));
        // An order another API client placed: this connection cannot cancel it.
        if (o.cancellable == false) {
            row += o.clientId ? fmt::format("  (API client {}: not cancellable here)", *o.clientId)
                              : std::string("  (not cancellable here)");
        }
        out += row + "\n";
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
