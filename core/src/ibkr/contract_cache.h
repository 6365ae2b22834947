// The contracts an Interactive Brokers handle has looked up, kept by contract id and by the lookup
// that found them, so that a symbol becomes one exact contract once per connection and every order
// names it by id. Shared by the handle's callers: every method may be called from any thread (one
// mutex around the maps; TWS is asked outside it).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ibkr/tws/client.h"
#include "result.h"

namespace quillon::ibkr::detail {

// One contract as contract details describe it, with the price grid of its limit orders.
struct KnownContract {
    tws::Contract contract;  // con_id, symbol, sec_type, expiry, strike, right, multiplier, exchange, ...
    double min_tick = 0;     // 0: TWS gave none
};

class ContractCache {
public:
    // The one stock (STK) contract of `symbol` on `exchange` (SMART when none) in `currency` (any
    // when none). Error::Config "No contract found for {symbol}" when TWS knows none, "{symbol}
    // matches several contracts: conId 14204 SMART EUR (primary IBIS), conId 19859 SMART USD
    // (primary NYSE); add --exchange or --currency to pick one" when it knows several, "Contract
    // details failed: ..." when the lookup fails.
    Result<KnownContract> stock(tws::Client& client, std::string_view symbol,
                                const std::optional<std::string>& exchange, const std::optional<std::string>& currency,
                                std::chrono::milliseconds timeout);
    // The contract of a contract id (a position's instrument). Error::Config "No contract found for
    // contract id {id}", "Contract id {id} matches several contracts", or the lookup's failure.
    Result<KnownContract> by_con_id(tws::Client& client, std::int64_t con_id, std::chrono::milliseconds timeout);

private:
    std::optional<KnownContract> cached(const std::string& lookup);
    void keep(const std::string& lookup, const KnownContract& known);

    std::mutex mutex_;
    std::map<std::int64_t, KnownContract> by_con_id_;
    std::map<std::string, std::int64_t> by_lookup_;  // "STK|SYMBOL|EXCHANGE|CURRENCY" -> con_id
};

}  // namespace quillon::ibkr::detail
