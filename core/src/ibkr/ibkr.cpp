#include "ibkr/ibkr.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "account_choice.h"
#include "diag.h"
#include "ibkr/account_values.h"
#include "ibkr/connection.h"
#include "ibkr/handle.h"
#include "ibkr/order_book.h"
#include "ibkr/snapshot.h"
#include "ibkr/streamer.h"
#include "ibkr/types.h"
#include "state.h"

namespace quillon::ibkr {

namespace {

// The client id each configuration (address and configured id) connected with last in this
// process: a reconnect takes the same one, so that the orders it placed stay its own.
std::mutex client_ids_mutex;
std::map<std::string, std::int32_t>& client_ids() {
    static std::map<std::string, std::int32_t> ids;
    return ids;
}

bool refused_as_in_use(const Error& error) { return error.message().find("TWS error 326: ") != std::string::npos; }

// Reads the first answer of the standing account summary into `picture` and `rows` (every
// account's rows, for their currencies). A refusal (a TWS error for the request, e.g. 322 for
// too many summary subscriptions) keeps what arrived and drops the subscription, with one line;
// a closed connection or an answer that does not end in time fails.
Result<void> read_first_summary(std::optional<tws::Subscription<tws::SummaryUpdate>>& summary,
                                const std::shared_ptr<tws::Client>& client, AccountPicture& picture,
                                std::vector<tws::AccountSummaryRow>& rows, const IbkrTimeouts& timeouts) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeouts.snapshot;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto item = left.count() > 0 ? summary->next(std::min(left, timeouts.request))
                                     : tws::Outcome<tws::SummaryUpdate>(tws::NothingYet{});
        if (item.has_item()) {
            if (const auto* row = std::get_if<tws::AccountSummaryRow>(&item.item())) {
                picture.take_summary_row(*row);
                rows.push_back(*row);
                continue;
            }
            return {};  // the end of the first answer
        }
        if (item.failed() && client->is_connected()) {
            diag::line("ibkr", fmt::format("account summary refused: {}; showing the account values that arrived",
                                           item.error().message()));
            summary.reset();
            return {};
        }
        if (item.failed()) return item.error();
        if (item.ended()) return {};
        return Error::io(
            fmt::format("timed out after {} ms waiting for the end of the account summary answer ({} rows "
                        "so far)",
                        (left.count() > 0 ? timeouts.request : timeouts.snapshot).count(), rows.size()));
    }
}

// Reads the account updates of `account` up to accountDownloadEnd into `picture` and `marks`.
// An end that does not come within the request bound leaves what arrived (the stream goes on);
// a closed connection fails.
Result<void> read_first_account_updates(tws::Subscription<tws::AccountUpdate>& updates, std::string_view account,
                                        AccountPicture& picture, std::map<std::string, Position>& marks,
                                        const IbkrTimeouts& timeouts) {
    for (;;) {
        auto item = updates.next(timeouts.request);
        if (item.failed()) return item.error();
        if (!item.has_item()) {
            if (item.nothing_yet())
                diag::line("ibkr", fmt::format("account updates of {} incomplete after {} ms; going on with what "
                                               "arrived",
                                               account, timeouts.request.count()));
            return {};
        }
        if (const auto* value = std::get_if<tws::AccountValue>(&item.item())) {
            picture.take_account_value(*value);
        } else if (const auto* row = std::get_if<tws::PortfolioValue>(&item.item())) {
            if (row->account != account) continue;
            Position p = position_from_portfolio(*row);
            if (p.uid) marks.insert_or_assign(*p.uid, p);
        } else if (const auto* end = std::get_if<tws::AccountDownloadEnd>(&item.item())) {
            if (end->account == account) return {};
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

}  // namespace detail

Result<BrokerSession> connect(const Config& config) { return connect(config, IbkrTimeouts{}); }

// Recognises the case by its text alone: the opening words must match what connect() writes below,
// and the TWS error code comes from the client's own text. Rewording that message breaks this test
// without any compile error.
bool is_client_id_in_use(const Error& error) {
    return error.kind() == Error::Kind::Config && error.message().starts_with("Failed to connect to TWS/Gateway at ") &&
           error.message().find("TWS error 326: ") != std::string::npos;
}

namespace detail {
void forget_client_ids() {
    std::lock_guard lock(client_ids_mutex);
    client_ids().clear();
}
}  // namespace detail

Result<BrokerSession> connect(const Config& config, const IbkrTimeouts& timeouts) {
    const std::string address = config.broker.gateway_address.value_or(kDefaultGatewayAddress);
    const std::int32_t configured = config.broker.client_id.value_or(kDefaultClientId);
    const std::string id_key = fmt::format("{}#{}", address, configured);
    std::int32_t client_id = configured;
    {
        std::lock_guard lock(client_ids_mutex);
        if (auto it = client_ids().find(id_key); it != client_ids().end()) client_id = it->second;
    }

    diag::line("ibkr", fmt::format("connecting to {} with client_id={}", address, client_id));
    diag::progress(fmt::format("connecting to {}", address));
    auto connected = open_client(address, client_id, timeouts);
    // Only TWS saying the id is taken (another client holds it) moves this configuration to the
    // next id, for its next connect; the orders of the first id stay with that other connection.
    if (!connected && refused_as_in_use(connected.error())) {
        const auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(client_id) + 1);
        diag::line("ibkr", fmt::format("client id {} is in use (TWS error 326); the next connect takes client_id={}",
                                       client_id, next));
        std::lock_guard lock(client_ids_mutex);
        client_ids().insert_or_assign(id_key, next);
    }
    if (!connected) {
        const std::string& text = connected.error().message();
        return Error::config(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}", address,
                                         client_id, text, detail::connection_hint(text)));
    }
    {
        std::lock_guard lock(client_ids_mutex);
        client_ids().insert_or_assign(id_key, client_id);
    }
    std::shared_ptr<tws::Client> client = std::move(connected).value();
    diag::line("ibkr", fmt::format("connected successfully (server_version={})", client->server_version()));
    // Opened first, so that no connectivity notice of the connect goes unseen.
    auto notices = client->connection_notices();
    if (!notices)
        return Error::config(fmt::format("Failed to start connection notices: {}", notices.error().message()));

    auto managed = client->managed_accounts(timeouts.request);
    if (!managed) return Error::config(fmt::format("Failed to get managed accounts: {}", managed.error().message()));
    if (managed->empty()) return Error::config("No managed accounts returned by TWS");

    std::vector<Account> accounts;
    accounts.reserve(managed->size());
    for (const std::string& id : *managed) accounts.push_back(account_from_ibkr(id));

    // A configured account must be one of the login's: falling back to another would show (or trade
    // on) an account the user never named.
    std::string selected = managed->front();
    if (config.account.id) {
        if (auto unlisted = check_configured_account(*config.account.id, accounts)) return std::move(*unlisted);
        selected = *config.account.id;
    }

    AppState state;
    state.apply(BrokerEvent::Accounts{accounts, account_from_ibkr(selected)});

    // The guard comes before any snapshot request, so nothing of a live account is read.
    if (auto refused = check_live_account(state.current_account, accounts, config.account.allow_live))
        return std::move(*refused);

    // The order stream listens from before the snapshot, so that nothing TWS says of an order or an
    // execution meanwhile passes by unseen.
    auto order_updates = client->order_updates();
    if (!order_updates)
        return Error::config(fmt::format("Failed to start order update stream: {}", order_updates.error().message()));

    // A query that fails fails the connect: an account shown empty because its answer broke off
    // would be a false picture.
    diag::progress("waiting for the account snapshot");
    auto positions = fetch_positions(client, selected, timeouts);
    if (!positions) return Error::config(fmt::format("Failed to fetch positions: {}", positions.error().message()));

    // The snapshot's records also start the order stream's book: its events list these orders too.
    auto open_orders = detail::open_orders_answer(client, timeouts);
    if (!open_orders)
        return Error::config(fmt::format("Failed to fetch open orders: {}", open_orders.error().message()));
    auto orders = detail::orders_of_account(detail::orders_from_answer(*open_orders), selected, client->client_id());
    if (!orders.empty()) state.apply(BrokerEvent::Orders{selected, std::move(orders)});
    detail::OrderBook known_orders;
    for (auto& update : *open_orders) known_orders.apply(std::move(update));

    // Today's executions, so that fills made while nothing was connected are reported too; the
    // stream goes on from them, so one told again is not a new fill.
    auto fills = fetch_fills(client, selected, timeouts);
    if (!fills) return Error::config(fmt::format("Failed to fetch executions: {}", fills.error().message()));
    if (auto today = fills->of_account(selected); !today.empty())
        state.apply(BrokerEvent::Fills{selected, std::move(today)});

    // One standing summary for the whole stream (TWS sends its updates by itself), and the
    // account updates of the selected account for each position's value and currency.
    AccountStreams account;
    account.picture.emplace(selected);
    std::vector<tws::AccountSummaryRow> summary_rows;
    auto summary = client->standing_account_summary("All", kAccountSummaryTags);
    if (!summary) return Error::config(fmt::format("Failed to fetch account values: {}", summary.error().message()));
    account.summary.emplace(std::move(summary).value());
    if (auto read = read_first_summary(account.summary, client, *account.picture, summary_rows, timeouts); !read)
        return Error::config(fmt::format("Failed to fetch account values: {}", read.error().message()));
    auto updates = client->account_updates(selected);
    if (!updates) return Error::config(fmt::format("Failed to start account updates: {}", updates.error().message()));
    if (auto read = read_first_account_updates(*updates, selected, *account.picture, account.marks, timeouts); !read)
        return Error::config(fmt::format("Failed to fetch account updates: {}", read.error().message()));
    account.updates.emplace(std::move(updates).value());

    // Each account's currency as TWS gives it; the selected one's also from its account values.
    for (Account& a : state.accounts) {
        a.currency = base_currency(summary_rows, a.id);
        if (a.id == selected && !a.currency) a.currency = account.picture->currency();
    }
    if (state.current_account) {
        for (const Account& a : state.accounts)
            if (a.id == state.current_account->id) state.current_account->currency = a.currency;
    }
    if (!positions->empty()) {
        for (Position& p : *positions) {
            auto mark = p.uid ? account.marks.find(*p.uid) : account.marks.end();
            if (mark == account.marks.end() || mark->second.quantity != p.quantity) continue;
            p.marketValue = mark->second.marketValue;
            p.openPl = mark->second.openPl;
        }
        state.apply(BrokerEvent::Positions{selected, std::move(*positions)});
    }
    if (auto metrics = account.picture->metrics())
        state.apply(BrokerEvent::AccountMetrics{selected, std::move(*metrics)});

    auto pnl_updates = client->pnl(selected, "");
    if (!pnl_updates)
        return Error::config(fmt::format("Failed to start P&L stream: {}", pnl_updates.error().message()));
    account.notices.emplace(std::move(notices).value());

    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto handle = std::make_shared<IbkrHandle>(std::move(client), selected, shutdown, timeouts);
    StreamSettings settings;
    settings.follows_all_orders = config.broker.master_client_id && *config.broker.master_client_id == client_id;
    if (config.broker.open_orders_refresh_s)
        settings.open_orders_refresh =  // a day at most: beyond that it means never anyway
            std::chrono::seconds(std::min<std::uint64_t>(*config.broker.open_orders_refresh_s, 86400));
    auto streamer = std::make_unique<IbkrStreamer>(std::move(order_updates).value(), std::move(pnl_updates).value(),
                                                   handle, shutdown, std::move(known_orders), std::move(*fills),
                                                   std::move(account), settings);
    return BrokerSession{std::move(state), std::move(handle), std::move(streamer)};
}

}  // namespace quillon::ibkr
