// Push messages to broker-neutral events, and the server's account record to the shared Account.
#include <fmt/format.h>

#include "diag.h"
#include "dxtrade/message.h"
#include "dxtrade/types.h"
#include "text.h"

namespace quillon::dxtrade {

namespace {

// A value the strict dump refuses becomes empty text, so writing a debug line cannot make the
// conversion fail.
std::string compact_or_empty(const Json& value) {
    auto text = dump_json_strict(value);
    return text ? std::move(*text) : std::string();
}

// Serves the quote, trade and summary lists alike: each entry becomes its own PriceUpdate, in list
// order, and an empty list gives no event. The entries are moved from, so the list must not be
// read afterwards.
template <class Prices>
void push_prices(std::vector<BrokerEvent>& out, Prices& prices) {
    out.reserve(prices.size());
    for (PriceQuote& quote : prices) out.emplace_back(BrokerEvent::PriceUpdate{std::move(quote)});
}

}  // namespace

// Callable only on an rvalue because the strings are moved out and the record is spent. The id is
// turned into text instead, whatever JSON form the server gave it.
Account DxTradeAccount::into_normalized() && {
    Account account;
    account.id = value_to_string(id);
    account.accountCode = std::move(accountCode);
    account.cashType = std::move(cashType);
    account.tradeAssetTypes = std::move(tradeAssetTypes);
    account.currency = std::move(currency);
    account.paperMoney = paperMoney;
    return account;
}

std::vector<BrokerEvent> DxTradeMessage::into_broker_events() && {
    std::vector<BrokerEvent> out;
    std::visit(
        [&out](auto&& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Accounts>) {
                BrokerEvent::Accounts event;
                event.accounts.reserve(m.available.size());
                for (DxTradeAccount& a : m.available) event.accounts.push_back(std::move(a).into_normalized());
                if (m.current) event.current = std::move(*m.current).into_normalized();
                out.emplace_back(std::move(event));
            } else if constexpr (std::is_same_v<T, AccountSwitched>) {
                out.emplace_back(BrokerEvent::AccountSwitched{std::move(m.account_id)});
            } else if constexpr (std::is_same_v<T, AccountMetrics>) {
                out.emplace_back(BrokerEvent::AccountMetrics{std::move(m.account_id), std::move(m.metrics)});
            } else if constexpr (std::is_same_v<T, Orders>) {
                out.emplace_back(BrokerEvent::Orders{std::move(m.account_id), std::move(m.orders)});
            } else if constexpr (std::is_same_v<T, Positions>) {
                out.emplace_back(BrokerEvent::Positions{std::move(m.account_id), std::move(m.positions)});
            } else if constexpr (std::is_same_v<T, Instruments>) {
                out.emplace_back(BrokerEvent::Instruments{std::move(m.instruments)});
            } else if constexpr (std::is_same_v<T, Quotes>) {
                push_prices(out, m.quotes);
            } else if constexpr (std::is_same_v<T, Trades>) {
                push_prices(out, m.trades);
            } else if constexpr (std::is_same_v<T, Summaries>) {
                push_prices(out, m.summaries);
            } else if constexpr (std::is_same_v<T, ShortLocateDestinations>) {
                out.emplace_back(BrokerEvent::ShortLocateDestinations{std::move(m.destinations)});
            } else if constexpr (std::is_same_v<T, ShortLocateUpdate>) {
                out.emplace_back(BrokerEvent::ShortLocateUpdate{std::move(m.request)});
            } else if constexpr (std::is_same_v<T, PositionMetrics> || std::is_same_v<T, OrderNotes>) {
                // Figures and reasons of records sent before: SnapshotArrivals::events_of merges them.
            } else {
                static_assert(std::is_same_v<T, Unhandled>);
                if (diag::debug_on())
                    diag::debug("ws", fmt::format("Unhandled message type={} body={}", m.msg_type,
                                                  first_chars(compact_or_empty(m.body), 200)));
            }
        },
        payload);
    return out;
}

}  // namespace quillon::dxtrade
