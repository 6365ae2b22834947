#include "ibkr/snapshot.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "diag.h"
#include "ibkr/order_book.h"
#include "ibkr/tws/messages.h"
#include "ibkr/types.h"

namespace quillon::ibkr {

namespace {

// A decimal number as TWS writes account values ("100000.00", "-5", "1e3", "inf", "NaN"); an
// optional leading '+' is accepted; anything else, blanks included, is not a number.
std::optional<double> parse_f64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads one snapshot answer up to its end marker, handing each row to `keep`. Fails with the
// subscription's error, or when the next row or the end marker is late (see snapshot.h):
// a list that stops short is never returned as the whole answer.
template <class T, class Keep>
Result<void> read_answer(tws::Subscription<T>& answer, std::string_view name, const IbkrTimeouts& timeouts,
                         Keep&& keep) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeouts.snapshot;
    std::size_t rows = 0;
    auto late = [&](bool end_bound) {
        return Error::io(fmt::format("timed out after {} ms waiting for the {} of the {} answer ({} row{} so far)",
                                     end_bound ? timeouts.snapshot.count() : timeouts.request.count(),
                                     end_bound ? "end" : "next row", name, rows, rows == 1 ? "" : "s"));
    };
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return late(true);
        auto row = answer.next(std::min(left, timeouts.request));
        if (row.has_item()) {
            ++rows;
            keep(std::move(row.item()));
        } else if (row.ended()) {
            return {};
        } else if (row.failed()) {
            return row.error();
        } else {
            return late(left <= timeouts.request);
        }
    }
}

}  // namespace

namespace detail {

std::map<std::string, double> summary_values(const std::vector<tws::AccountSummaryRow>& rows,
                                             std::string_view account_id) {
    // NetLiquidation comes once, in the account's base currency.
    std::string base;
    for (const tws::AccountSummaryRow& row : rows)
        if (row.account == account_id && row.tag == "NetLiquidation" && row.currency != "BASE") base = row.currency;

    std::map<std::string, double> plain;                               // no currency, or the base currency
    std::map<std::string, double> in_base;                             // "BASE" rows of ledger tags
    std::map<std::string, std::map<std::string, double>> by_currency;  // the rest, by tag and currency
    for (const tws::AccountSummaryRow& row : rows) {
        if (row.account != account_id) continue;
        const auto value = parse_f64(row.value);
        if (!value) continue;
        if (row.currency == "BASE")
            in_base[row.tag] = *value;
        else if (row.currency.empty() || row.currency == base)
            plain[row.tag] = *value;
        else
            by_currency[row.tag][row.currency] = *value;
    }
    for (auto& [tag, value] : in_base) plain[tag] = value;
    // Without a known base currency, a tag that came in one currency only is still the account's value.
    if (base.empty()) {
        for (const auto& [tag, values] : by_currency)
            if (values.size() == 1 && !plain.contains(tag)) plain[tag] = values.begin()->second;
    }
    return plain;
}

}  // namespace detail

Result<std::optional<AccountMetrics>> fetch_account_summary(const std::shared_ptr<tws::Client>& client,
                                                            std::string_view account_id, const IbkrTimeouts& timeouts) {
    auto summary = client->account_summary("All", kAccountSummaryTags);
    QUILLON_TRY(summary);
    std::vector<tws::AccountSummaryRow> rows;
    auto read = read_answer(*summary, "account summary", timeouts,
                            [&](tws::AccountSummaryRow row) { rows.push_back(std::move(row)); });
    summary->cancel();
    QUILLON_TRY(read);
    const auto values = detail::summary_values(rows, account_id);
    if (values.empty()) return std::optional<AccountMetrics>();
    return std::optional<AccountMetrics>(metrics_from_summary(values));
}

Result<std::vector<Position>> fetch_positions(const std::shared_ptr<tws::Client>& client, std::string_view account_id,
                                              const IbkrTimeouts& timeouts) {
    auto rows = client->positions();
    QUILLON_TRY(rows);
    std::vector<Position> positions;
    auto read = read_answer(*rows, "positions", timeouts, [&](const tws::Position& p) {
        // A size that is not a number is kept: only a true zero is a closed position.
        if (p.account != account_id || p.position == 0) return;
        positions.push_back(position_from_ibkr(p));
    });
    rows->cancel();
    QUILLON_TRY(read);
    return positions;
}

namespace detail {

Result<std::vector<tws::OrderUpdate>> open_orders_answer(const std::shared_ptr<tws::Client>& client,
                                                         const IbkrTimeouts& timeouts) {
    auto updates = client->all_open_orders();
    QUILLON_TRY(updates);
    std::vector<tws::OrderUpdate> answer;
    auto read = read_answer(*updates, "open orders", timeouts,
                            [&](tws::OrderUpdate update) { answer.push_back(std::move(update)); });
    QUILLON_TRY(read);
    return answer;
}

std::vector<Order> orders_from_answer(const std::vector<tws::OrderUpdate>& answer) {
    // TWS sends each openOrder before its orderStatus: the whole answer is read before any order
    // is combined with its latest status.
    OrderBook book;
    for (const tws::OrderUpdate& update : answer) book.apply(update);
    return book.orders();
}

std::vector<Order> orders_of_account(std::vector<Order> orders, std::string_view account_id, std::int32_t client_id) {
    std::vector<Order> out;
    for (Order& order : orders) {
        if (order.account != account_id) continue;
        order.cancellable = order.cancellable.value_or(true) && order.clientId == client_id;
        out.push_back(std::move(order));
    }
    return out;
}

}  // namespace detail

namespace detail {

std::optional<Fill> take_execution_message(FillBook& fills, const tws::OtherOrderMessage& message) {
    if (message.message_id == tws::in_id::kExecDetails) {
        auto execution = tws::decode_execution(message);
        if (execution) return fills.add(fill_from_execution(*execution));
        diag::line("ibkr", "execution left out: " + execution.error().message());
    } else if (message.message_id == tws::in_id::kCommissionReport) {
        auto report = tws::decode_commission_report(message);
        if (report) return fills.add(fill_from_commission(*report));
        diag::line("ibkr", "commission report left out: " + report.error().message());
    }
    return std::nullopt;
}

}  // namespace detail

Result<FillBook> fetch_fills(const std::shared_ptr<tws::Client>& client, std::string_view account_id,
                             const IbkrTimeouts& timeouts) {
    auto answer = client->executions(account_id);
    QUILLON_TRY(answer);
    FillBook fills;
    auto read = read_answer(*answer, "executions", timeouts, [&](const tws::OrderUpdate& update) {
        if (const auto* m = std::get_if<tws::OtherOrderMessage>(&update)) detail::take_execution_message(fills, *m);
    });
    QUILLON_TRY(read);
    return fills;
}

Result<std::vector<Order>> fetch_open_orders(const std::shared_ptr<tws::Client>& client, const IbkrTimeouts& timeouts) {
    auto answer = detail::open_orders_answer(client, timeouts);
    QUILLON_TRY(answer);
    return detail::orders_from_answer(*answer);
}

}  // namespace quillon::ibkr
