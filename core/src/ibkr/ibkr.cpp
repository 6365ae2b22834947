#include "ibkr/ibkr.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "account_choice.h"
#include "diag.h"
#include "ibkr/connection.h"
#include "ibkr/handle.h"
#include "ibkr/order_book.h"
#include "ibkr/snapshot.h"
#include "ibkr/streamer.h"
#include "ibkr/types.h"
#include "state.h"

namespace quillon::ibkr {

std::atomic<std::uint32_t> client_id_offset{0};

namespace {

Result<std::shared_ptr<tws::Client>> open_client(std::string_view address, std::int32_t client_id,
                                                 const IbkrTimeouts& timeouts) {
    const auto parts = detail::split_address(address);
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

std::optional<std::pair<std::string, std::uint16_t>> split_address(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = address.substr(0, colon);
    const std::string_view port_text = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || port_text.empty()) return std::nullopt;
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;
    return std::make_pair(std::string(host), port);
}

}  // namespace detail

Result<BrokerSession> connect(const Config& config) { return connect(config, IbkrTimeouts{}); }

bool is_client_id_in_use(const Error& error) {
    return error.kind() == Error::Kind::Config && error.message().starts_with("Failed to connect to TWS/Gateway at ") &&
           error.message().find("TWS error 326: ") != std::string::npos;
}

Result<BrokerSession> connect(const Config& config, const IbkrTimeouts& timeouts) {
    const std::string address = config.broker.gateway_address.value_or(kDefaultGatewayAddress);
    const std::uint32_t offset = client_id_offset.fetch_add(1);
    // Wrapping 32-bit sum: a huge offset cannot make the addition undefined.
    const auto client_id = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(config.broker.client_id.value_or(kDefaultClientId)) + offset);

    diag::line("ibkr", fmt::format("connecting to {} with client_id={}", address, client_id));
    diag::progress(fmt::format("connecting to {}", address));
    auto connected = open_client(address, client_id, timeouts);
    if (!connected) {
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
    if (!positions->empty()) state.apply(BrokerEvent::Positions{selected, std::move(*positions)});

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

    auto metrics = fetch_account_summary(client, selected, timeouts);
    if (!metrics) return Error::config(fmt::format("Failed to fetch account values: {}", metrics.error().message()));
    if (*metrics) state.apply(BrokerEvent::AccountMetrics{selected, std::move(**metrics)});

    auto pnl_updates = client->pnl(selected, "");
    if (!pnl_updates)
        return Error::config(fmt::format("Failed to start P&L stream: {}", pnl_updates.error().message()));

    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto handle = std::make_shared<IbkrHandle>(std::move(client), selected, shutdown, timeouts);
    StreamSettings settings;
    settings.follows_all_orders = config.broker.master_client_id && *config.broker.master_client_id == client_id;
    if (config.broker.open_orders_refresh_s)
        settings.open_orders_refresh =  // a day at most: beyond that it means never anyway
            std::chrono::seconds(std::min<std::uint64_t>(*config.broker.open_orders_refresh_s, 86400));
    auto streamer =
        std::make_unique<IbkrStreamer>(std::move(order_updates).value(), std::move(pnl_updates).value(), handle,
                                       shutdown, std::move(known_orders), std::move(*fills), settings);
    return BrokerSession{std::move(state), std::move(handle), std::move(streamer)};
}

}  // namespace quillon::ibkr
