/*
 * Opens a TWS session and fills the first AppState from it. connect() takes a client id, opens the
 * client, chooses the account and passes the live-account guard; only then does it read positions,
 * open orders and account values, and last it starts the order and P&L subscriptions. The three
 * snapshot queries share read_answer, which drains a subscription row by row under two time
 * limits. Separate conversion helpers turn the TWS rows into the library's records without
 * touching the connection. The first step that fails ends the connect with an Error.
 */
#include "ibkr/ibkr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "account_choice.h"
#include "diag.h"
#include "ibkr/ibkr_handle.h"
#include "ibkr/ibkr_internal.h"
#include "ibkr/ibkr_streamer.h"
#include "ibkr/order_book.h"
#include "ibkr/types.h"
#include "state.h"

namespace quillon::ibkr {

// Each connect adds the current value to the configured client id and raises it by one, even when
// the attempt then fails. Starting from 0 with a configured id of 10, three connects ask for 10,
// 11 and 12.
std::atomic<std::uint32_t> CLIENT_ID_OFFSET{0};

namespace {

// A decimal number as TWS writes account values ("100000.00", "-5", "1e3", "inf", "NaN"); an
// optional leading '+' is accepted; anything else, blanks included, is not a number.
std::optional<double> parse_f64(std::string_view text) {
    // std::from_chars accepts a leading '-' but no '+', so the plus is taken off by hand. The
    // inner check is needed because "+-5" would otherwise be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12abc" stops at the 'a' and is refused, as is a number too
    // large for a double.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads one snapshot answer up to its end marker, handing each row to `keep`. Fails with the
// subscription's error, or when the next row or the end marker is late (see the snapshot queries in ibkr.h):
// a list that stops short is never returned as the whole answer.
template <class T, class Keep>
Result<void> read_answer(tws::Subscription<T>& answer, std::string_view name, const IbkrTimeouts& timeouts,
                         Keep&& keep) {
    using Clock = std::chrono::steady_clock;
    // Set once for the whole answer, while timeouts.request starts anew for each row. Without it,
    // rows that keep trickling in could hold the loop for as long as they come.
    const auto deadline = Clock::now() + timeouts.snapshot;
    std::size_t rows = 0;
    // end_bound tells which limit ran out: true for the whole answer, false for the wait for a
    // single row. The row count is captured by reference, so the text gives the count at the
    // moment of failure.
    auto late = [&](bool end_bound) {
        return Error::io(fmt::format("timed out after {} ms waiting for the {} of the {} answer ({} row{} so far)",
                                     end_bound ? timeouts.snapshot.count() : timeouts.request.count(),
                                     end_bound ? "end" : "next row", name, rows, rows == 1 ? "" : "s"));
    };
    for (;;) {
        // The cast drops fractions, so less than a whole millisecond left already counts as late.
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
            // An empty wait is put down to the shorter limit. With a request limit of 1000 ms, a
            // wait that began with 300 ms left reports a late end, and one that began with 9000 ms
            // left reports a late next row.
            return late(left <= timeouts.request);
        }
    }
}

Result<std::shared_ptr<tws::Client>> open_client(std::string_view address, std::int32_t client_id,
                                                 const IbkrTimeouts& timeouts) {
    const auto parts = detail::split_address(address);
    // A malformed address is reported before any connection is tried.
    if (!parts) return Error::config("invalid address (expected host:port)");
    tws::ConnectOptions options;
    options.host = parts->first;
    options.port = parts->second;
    options.client_id = client_id;
    options.timeout = timeouts.connect;
    options.max_answer_rows = timeouts.max_answer_rows;
    return tws::Client::connect(options);
}

}  // namespace

namespace detail {

// Looks for known phrases in the error text, case-sensitively, and the first group that matches
// wins. The empty result for an unknown text lets connect() append the hint without a check.
std::string connection_hint(std::string_view text) {
    if (text.find("fill whole buffer") != std::string_view::npos ||
        text.find("connection reset") != std::string_view::npos)
        return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
               "Check that TWS is running and API connections are enabled.";
    if (text.find("Connection refused") != std::string_view::npos ||
        text.find("No connection") != std::string_view::npos)
        return " \u2014 is TWS/Gateway running and accepting API connections?";
    return "";
}

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:4000" gives host
// "::1" and port 4000.
std::optional<std::pair<std::string, std::uint16_t>> split_address(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = address.substr(0, colon);
    const std::string_view port_text = address.substr(colon + 1);
    // The size test keeps front() and back() off an empty host and stops a lone bracket from
    // matching itself. "[]" becomes empty here and is refused by the next check.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || port_text.empty()) return std::nullopt;
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Refuses trailing characters and, because port is 16 bits wide, numbers above 65535.
    if (ec != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;
    return std::make_pair(std::string(host), port);
}

// Reduces the rows of one account to one value per tag. A "BASE" row wins over a row in the base
// currency or without one; other currencies count only when the base is unknown. With base EUR and
// a tag sent as BASE 900, EUR 500 and USD 400, the result is 900; without the BASE row it is 500.
std::map<std::string, double> summary_values(const std::vector<tws::AccountSummaryRow>& rows,
                                             std::string_view account_id) {
    // NetLiquidation comes once, in the account's base currency.
    std::string base;
    // Needs a pass of its own, as the rows can come in any order and the next loop sorts them by
    // this currency.
    for (const tws::AccountSummaryRow& row : rows)
        if (row.account == account_id && row.tag == "NetLiquidation" && row.currency != "BASE") base = row.currency;

    std::map<std::string, double> plain;                               // no currency, or the base currency
    std::map<std::string, double> in_base;                             // "BASE" rows of ledger tags
    std::map<std::string, std::map<std::string, double>> by_currency;  // the rest, by tag and currency
    for (const tws::AccountSummaryRow& row : rows) {
        if (row.account != account_id) continue;
        const auto value = parse_f64(row.value);
        // A text that is no number leaves its tag out, so it cannot pass for a real zero.
        if (!value) continue;
        if (row.currency == "BASE")
            in_base[row.tag] = *value;
        else if (row.currency.empty() || row.currency == base)
            plain[row.tag] = *value;
        else
            by_currency[row.tag][row.currency] = *value;
    }
    // Runs after all rows are sorted, so the BASE value replaces the plain one whichever arrived
    // first.
    for (auto& [tag, value] : in_base) plain[tag] = value;
    // Without a known base currency, a tag that came in one currency only is still the account's value.
    if (base.empty()) {
        // A tag in two or more currencies is left out, because nothing here tells which one is the
        // account's or how to convert them.
        for (const auto& [tag, values] : by_currency)
            if (values.size() == 1 && !plain.contains(tag)) plain[tag] = values.begin()->second;
    }
    return plain;
}

Position position_from_ibkr(const tws::Position& row) {
    Position p;
    p.uid = fmt::format("{}-{}", row.account, row.contract.con_id);
    p.accountId = row.account;
    p.positionKey = PositionKey{std::to_string(row.contract.con_id), row.contract.symbol};
    p.quantity = row.position;
    p.cost = row.avg_cost * std::fabs(row.position);
    p.costBasis = row.avg_cost;
    p.symbol = row.contract.symbol;
    return p;
}

}  // namespace detail

// Works from the id alone, which is all the managed-accounts answer gives. An id such as "DU1" is
// marked as paper money and "U1" is not; connect() hands these records to the live-account guard.
Account account_from_ibkr(std::string_view account_id) {
    Account a;
    a.id = std::string(account_id);
    a.accountCode = std::string(account_id);
    a.currency = "USD";
    a.paperMoney = account_id.starts_with("DU");
    return a;
}

Result<std::optional<AccountMetrics>> fetch_account_summary(const std::shared_ptr<tws::Client>& client,
                                                            std::string_view account_id, const IbkrTimeouts& timeouts) {
    // Asks for all accounts at once; summary_values picks out the rows of the wanted one.
    auto summary = client->account_summary("All", kAccountSummaryTags);
    QUILLON_TRY(summary);
    std::vector<tws::AccountSummaryRow> rows;
    auto read = read_answer(*summary, "account summary", timeouts,
                            [&](tws::AccountSummaryRow row) { rows.push_back(std::move(row)); });
    // Cancelled before the read result is looked at, so that a failed or late answer does not
    // leave the subscription running.
    summary->cancel();
    QUILLON_TRY(read);
    const auto values = detail::summary_values(rows, account_id);
    // No usable value for this account is not an error: the empty optional makes connect() leave
    // the state's metrics as they are.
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
        positions.push_back(detail::position_from_ibkr(p));
    });
    // As with the summary, the cancel comes before the early return, since TWS goes on sending
    // position changes until told to stop.
    rows->cancel();
    QUILLON_TRY(read);
    return positions;
}

namespace detail {

// Returns the raw records rather than finished orders, because connect() uses them twice: for the
// state and for the order book.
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

// Walks the answer in order and joins each open order with the latest status seen before it under
// the same key, or with none. Statuses alone produce no order.
std::vector<Order> orders_from_answer(const std::vector<tws::OrderUpdate>& answer) {
    std::vector<Order> orders;
    // Points into the answer instead of copying, so the answer must stay unchanged while the loop
    // runs.
    std::map<OrderKey, const tws::OrderStatus*> statuses;
    for (const tws::OrderUpdate& update : answer) {
        if (const auto* open = std::get_if<tws::OpenOrder>(&update)) {
            const auto status = statuses.find(OrderKey::of(*open));
            orders.push_back(order_from_ibkr(*open, status == statuses.end() ? nullptr : status->second));
        } else if (const auto* status = std::get_if<tws::OrderStatus>(&update)) {
            statuses.insert_or_assign(OrderKey::of(*status), status);
        }
    }
    return orders;
}

}  // namespace detail

Result<std::vector<Order>> fetch_open_orders(const std::shared_ptr<tws::Client>& client, const IbkrTimeouts& timeouts) {
    auto answer = detail::open_orders_answer(client, timeouts);
    QUILLON_TRY(answer);
    return detail::orders_from_answer(*answer);
}

Result<BrokerSession> connect(const Config& config) { return connect(config, IbkrTimeouts{}); }

// Recognises the case by its text alone: the opening words must match what connect() writes below,
// and the TWS error code comes from the client's own text. Rewording that message breaks this test
// without any compile error.
bool is_client_id_in_use(const Error& error) {
    return error.kind() == Error::Kind::Config && error.message().starts_with("Failed to connect to TWS/Gateway at ") &&
           error.message().find("TWS error 326: ") != std::string::npos;
}

Result<BrokerSession> connect(const Config& config, const IbkrTimeouts& timeouts) {
    const std::string address = config.broker.gateway_address.value_or(kDefaultGatewayAddress);
    const std::uint32_t offset = CLIENT_ID_OFFSET.fetch_add(1);
    // Wrapping 32-bit sum: a huge offset cannot make the addition undefined.
    const auto client_id = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(config.broker.client_id.value_or(kDefaultClientId)) + offset);

    diag::line("ibkr", fmt::format("connecting to {} with client_id={}", address, client_id));
    diag::progress(fmt::format("connecting to {}", address));
    auto connected = open_client(address, client_id, timeouts);
    if (!connected) {
        // Refers into connected, which must therefore not be moved from before the message is
        // built.
        const std::string& text = connected.error().message();
        return Error::config(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}", address,
                                         client_id, text, detail::connection_hint(text)));
    }
    std::shared_ptr<tws::Client> client = std::move(connected).value();
    diag::line("ibkr", fmt::format("connected successfully (server_version={})", client->server_version()));

    auto managed = client->managed_accounts(timeouts.request);
    if (!managed) return Error::config(fmt::format("Failed to get managed accounts: {}", managed.error().message()));
    if (managed->empty()) return Error::config("No managed accounts returned by TWS");

    std::vector<Account> accounts;
    accounts.reserve(managed->size());
    for (const std::string& id : *managed) accounts.push_back(account_from_ibkr(id));

    // A configured account must be one of the login's: falling back to another would show (or trade
    // on) an account the user never named.
    std::string selected = managed->front();
    // Without a configured account the first one TWS lists is used.
    if (config.account.id) {
        if (auto unlisted = check_configured_account(*config.account.id, accounts)) return std::move(*unlisted);
        selected = *config.account.id;
    }

    AppState state;
    // Sets current_account, which the guard below reads, so it must come before the guard and the
    // snapshot events.
    state.apply(BrokerEvent::Accounts{accounts, account_from_ibkr(selected)});

    // The guard comes before any snapshot request, so nothing of a live account is read.
    if (auto refused = check_live_account(state.current_account, accounts, config.account.allow_live))
        return std::move(*refused);

    // A query that fails fails the connect: an account shown empty because its answer broke off
    // would be a false picture.
    diag::progress("waiting for the account snapshot");
    auto positions = fetch_positions(client, selected, timeouts);
    if (!positions) return Error::config(fmt::format("Failed to fetch positions: {}", positions.error().message()));
    // An empty list is not applied; the freshly built state simply keeps its initial positions.
    if (!positions->empty()) state.apply(BrokerEvent::Positions{selected, std::move(*positions)});

    // The snapshot's records also start the order stream's book: its events list these orders too.
    auto open_orders = detail::open_orders_answer(client, timeouts);
    if (!open_orders)
        return Error::config(fmt::format("Failed to fetch open orders: {}", open_orders.error().message()));
    // Must run before the loop below, which moves the same records into the book and leaves them
    // emptied.
    auto orders = detail::orders_from_answer(*open_orders);
    if (!orders.empty()) state.apply(BrokerEvent::Orders{selected, std::move(orders)});
    detail::OrderBook known_orders;
    for (auto& update : *open_orders) known_orders.apply(std::move(update));

    auto metrics = fetch_account_summary(client, selected, timeouts);
    if (!metrics) return Error::config(fmt::format("Failed to fetch account values: {}", metrics.error().message()));
    // The first dereference opens the Result, the second the optional inside it.
    if (*metrics) state.apply(BrokerEvent::AccountMetrics{selected, std::move(**metrics)});

    auto order_updates = client->order_updates();
    if (!order_updates)
        return Error::config(fmt::format("Failed to start order update stream: {}", order_updates.error().message()));
    auto pnl_updates = client->pnl(selected, "");
    if (!pnl_updates)
        return Error::config(fmt::format("Failed to start P&L stream: {}", pnl_updates.error().message()));

    // One flag shared by the handle and the streamer, so both see the same shutdown state.
    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    // Takes over the client, so every request made through it here has to come earlier.
    auto handle = std::make_shared<IbkrHandle>(std::move(client), selected, shutdown, timeouts);
    // Gets its own reference to the handle, which the session also receives, and the book filled
    // from the snapshot, so that the stream starts with those orders known.
    auto streamer = std::make_unique<IbkrStreamer>(std::move(order_updates).value(), std::move(pnl_updates).value(),
                                                   handle, shutdown, std::move(known_orders));
    return BrokerSession{std::move(state), std::move(handle), std::move(streamer)};
}

}  // namespace quillon::ibkr
