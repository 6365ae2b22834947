#include "reports.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace quillon::cli {

std::string shown_or_unknown(const std::optional<std::string>& value, std::size_t max_cells) {
    return value ? shown_text(*value, max_cells) : std::string("?");
}

namespace {

// Absent numbers print as 0.
double number_or_zero(const std::optional<double>& value) { return value.value_or(0.0); }

// Columns are padded by terminal cells, so that a symbol of wide characters keeps the columns
// after it in place; a text column is as wide as its widest entry (shown texts are capped).
std::string left(std::string_view text, std::size_t width) { return pad_cells(text, width, Align::Left); }

std::string right(std::string_view text, std::size_t width) { return pad_cells(text, width, Align::Right); }

// The width of a column: its least width, or its widest entry.
template <class Rows, class Cell>
std::size_t column_width(std::size_t least, const Rows& rows, Cell&& cell) {
    std::size_t width = least;
    for (const auto& row : rows) width = std::max(width, display_width(cell(row)));
    return width;
}

// The line under a table's header: one dash past its last column, as the reports have always drawn it.
std::string rule(std::size_t table_width) { return std::string(table_width + 1, '-') + "\n"; }

// A figure with `precision` decimals, right-aligned; figures that are not finite print as NaN, inf
// or -inf in the same place.
std::string figure(double value, int precision, std::size_t width) {
    // Handled before formatting, since fmt would write "nan" in lower case. An ordinary value such
    // as 185.5 with precision 2 and width 12 becomes "185.50" after six spaces.
    if (std::isnan(value)) return right("NaN", width);
    if (std::isinf(value)) return right(value > 0 ? "inf" : "-inf", width);
    return right(fmt::format("{:.{}f}", value, precision), width);
}

const char* paper_or_live(const Account& account) { return account.is_paper() ? "Paper" : "Live"; }

}  // namespace

std::string status_report(const AppState& state) {
    std::string out = "=== Account Status ===\n";
    if (const auto& account = state.current_account) {
        out += fmt::format("Account:  {} ({})\n", shown_text(account->id, kShownNameCells),
                           shown_or_unknown(account->accountCode));
        out += fmt::format("Type:     {}\n", paper_or_live(*account));
        if (account->currency) out += fmt::format("Currency: {}\n", shown_text(*account->currency, kShownNameCells));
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
    std::vector<std::string> symbols;
    for (const auto& p : state.positions) symbols.push_back(shown_or_unknown(position_symbol(p)));
    const std::size_t symbol_width =
        column_width(10, symbols, [](const std::string& s) -> const std::string& { return s; });
    std::string out = left("Symbol", symbol_width) + fmt::format(" {:>8} {:>12} {:>12}\n", "Qty", "Cost", "Cost Basis");
    out += rule(symbol_width + 1 + 8 + 1 + 12 + 1 + 12);
    for (std::size_t i = 0; i < state.positions.size(); ++i) {
        const Position& p = state.positions[i];
        out += fmt::format("{} {} {} {}\n", left(symbols[i], symbol_width), figure(number_or_zero(p.quantity), 1, 8),
                           figure(number_or_zero(p.cost), 2, 12), figure(number_or_zero(p.costBasis), 2, 12));
    }
    return out;
}

namespace {

// One table of orders. The id first: the one `cancel` takes. Its column is as wide as the longest
// id (TWS's ids of orders entered in TWS run to ten digits), and so are the other text columns.
// Finished orders show what came of them (filled size and average price) where working ones show
// their limit price.
std::string orders_table(const std::vector<Order>& orders, bool finished) {
    struct Row {
        std::string id, symbol, side, type, status;
    };
    std::vector<Row> rows;
    for (const auto& o : orders)
        rows.push_back({shown_or_unknown(o.orderId ? o.orderId : o.orderChainId), shown_or_unknown(o.instrument),
                        shown_or_unknown(o.side), shown_or_unknown(o.type), shown_or_unknown(o.status)});
    const std::size_t id_width = column_width(2, rows, [](const Row& r) -> const std::string& { return r.id; });
    const std::size_t symbol_width =
        column_width(10, rows, [](const Row& r) -> const std::string& { return r.symbol; });
    const std::size_t side_width = column_width(6, rows, [](const Row& r) -> const std::string& { return r.side; });
    const std::size_t type_width = column_width(8, rows, [](const Row& r) -> const std::string& { return r.type; });
    const std::size_t status_width =
        column_width(10, rows, [](const Row& r) -> const std::string& { return r.status; });
    std::string out = fmt::format("{} {} {} {} {:>8} ", left("Id", id_width), left("Symbol", symbol_width),
                                  right("Side", side_width), right("Type", type_width), "Qty");
    out += finished ? fmt::format("{:>8} {:>10} ", "Filled", "Avg Price") : fmt::format("{:>10} ", "Price");
    out += right("Status", status_width) + "\n";
    out += rule(id_width + 1 + symbol_width + 1 + side_width + 1 + type_width + 1 + 8 + 1 +
                (finished ? 8 + 1 + 10 : 10) + 1 + status_width);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Order& o = orders[i];
        const Row& r = rows[i];
        // Quantity and price come from the first leg where the broker gives legs (DXtrade), else from
        // the order itself (TWS orders have none). Sizes without sign on both brokers (the web
        // terminal signs a sell's sizes negative): the side says the direction.
        const double quantity = std::fabs(number_or_zero(order_quantity(o)));
        std::string line = fmt::format("{} {} {} {} {} ", left(r.id, id_width), left(r.symbol, symbol_width),
                                       right(r.side, side_width), right(r.type, type_width), figure(quantity, 1, 8));
        if (finished) {
            const OrderLeg* leg = first_leg(o);
            const auto filled = o.filledQuantity ? o.filledQuantity : leg ? leg->filledQuantity : std::nullopt;
            const auto average = o.averagePrice ? o.averagePrice : leg ? leg->averagePrice : std::nullopt;
            // An average price the broker did not give is unknown, not zero.
            line += fmt::format("{} {} ", figure(std::fabs(number_or_zero(filled)), 1, 8),
                                average ? figure(*average, 2, 10) : right("-", 10));
        } else {
            line += figure(number_or_zero(order_price(o)), 2, 10) + " ";
        }
        line += right(r.status, status_width);
        // An order another API client placed: this connection cannot cancel it.
        if (!finished && o.cancellable == false) {
            line += o.clientId ? fmt::format("  (API client {}: not cancellable here)", *o.clientId)
                               : std::string("  (not cancellable here)");
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

std::string orders_report(const AppState& state) { return orders_report(state, false); }

std::string orders_report(const AppState& state, bool all) {
    std::string out = state.orders.empty() ? std::string("No pending orders.\n") : orders_table(state.orders, false);
    if (!all) return out;
    out += "\n";
    out += state.finished_orders.empty() ? std::string("No orders finished this session.\n")
                                         : "Finished this session:\n" + orders_table(state.finished_orders, true);
    return out;
}

std::string fills_report(const AppState& state) {
    if (state.fills.empty()) return "No fills today.\n";
    struct Row {
        std::string time, symbol, side, quantity, price, commission, order, execution;
    };
    std::vector<Row> rows;
    for (const Fill& f : state.fills) {
        std::string commission = "-";
        if (f.commission) {
            commission = fmt::format("{:.2f}", *f.commission);
            if (f.commission_currency) commission += " " + shown_text(*f.commission_currency, kShownNameCells);
        }
        std::string time = f.time ? epoch_ms_to_iso(*f.time) : std::string();
        rows.push_back({time.empty() ? std::string("?") : time, shown_or_unknown(f.symbol), shown_or_unknown(f.side),
                        f.quantity ? fmt::format("{:g}", *f.quantity) : std::string("?"),
                        f.price ? fmt::format("{:.2f}", *f.price) : std::string("?"), commission,
                        shown_or_unknown(f.order_id), shown_text(f.execution_id, kShownNameCells)});
    }
    using Field = std::string Row::*;
    struct Column {
        const char* title;
        Field field;
        bool right_aligned;
    };
    const Column columns[] = {
        {"Time", &Row::time, false},   {"Symbol", &Row::symbol, false},       {"Side", &Row::side, false},
        {"Qty", &Row::quantity, true}, {"Price", &Row::price, true},          {"Commission", &Row::commission, true},
        {"Order", &Row::order, false}, {"Execution", &Row::execution, false},
    };
    std::vector<std::size_t> widths;
    std::size_t total = 0;
    for (const auto& c : columns) {
        widths.push_back(column_width(display_width(c.title), rows,
                                      [&c](const Row& r) -> const std::string& { return r.*(c.field); }));
        total += widths.back() + (total ? 1 : 0);
    }
    auto line = [&](auto&& text_of) {
        std::string out;
        for (std::size_t i = 0; i < std::size(columns); ++i) {
            if (i) out += " ";
            const std::string text = text_of(columns[i]);
            out += columns[i].right_aligned ? right(text, widths[i]) : left(text, widths[i]);
        }
        // No padding after the last column.
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };
    std::string out = line([](const Column& c) { return std::string(c.title); });
    out += rule(total);
    for (const Row& r : rows) out += line([&r](const Column& c) { return r.*(c.field); });
    return out;
}

std::string accounts_report(const AppState& state) {
    std::string out = "=== Accounts ===\n";
    const auto current = state.current_account_id();
    for (const auto& a : state.accounts) {
        std::string assets;
        if (a.tradeAssetTypes) {
            std::vector<std::string> shown;
            for (const auto& type : *a.tradeAssetTypes) shown.push_back(shown_text(type, kShownNameCells));
            assets = fmt::format("{}", fmt::join(shown, ", "));
        }
        out += fmt::format("  {} ({}) - {} {}{}\n", shown_text(a.id, kShownNameCells), shown_or_unknown(a.accountCode),
                           paper_or_live(a), assets, current && *current == a.id ? " *" : "");
    }
    return out;
}

}  // namespace quillon::cli
