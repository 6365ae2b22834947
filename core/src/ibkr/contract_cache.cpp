/*
 * Resolves a stock symbol or a contract id to one exact contract, asking TWS only when the maps
 * hold no answer. A symbol goes through two maps, lookup text to contract id and id to contract,
 * so a contract found by symbol is later found by id without a request. The lock is not held while
 * TWS is asked, so two threads that miss together may both ask, and the later answer replaces the
 * earlier. Failed, empty and ambiguous answers are not kept.
 */
#include "ibkr/contract_cache.h"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace quillon::ibkr::detail {

namespace {

KnownContract known_of(const tws::ContractDetails& d) { return KnownContract{d.contract, d.min_tick}; }

// "conId 14204 SMART EUR (primary IBIS)": enough to tell one candidate from the others.
std::string candidate_text(const tws::ContractDetails& d) {
    const tws::Contract& c = d.contract;
    std::string text = fmt::format("conId {} {} {}", c.con_id, c.exchange, c.currency);
    if (!c.primary_exchange.empty()) text += fmt::format(" (primary {})", c.primary_exchange);
    return text;
}

std::string candidates_text(const std::vector<tws::ContractDetails>& details) {
    std::string text;
    for (const auto& d : details) {
        if (!text.empty()) text += ", ";
        text += candidate_text(d);
    }
    return text;
}

}  // namespace

std::optional<KnownContract> ContractCache::cached(const std::string& lookup) {
    std::lock_guard lock(mutex_);
    const auto id = by_lookup_.find(lookup);
    if (id == by_lookup_.end()) return std::nullopt;
    const auto known = by_con_id_.find(id->second);
    if (known == by_con_id_.end()) return std::nullopt;
    return known->second;
}

// Both maps change under one lock, so no reader finds a lookup whose contract is not there yet.
// The caller must not hold mutex_, which is not recursive.
void ContractCache::keep(const std::string& lookup, const KnownContract& known) {
    std::lock_guard lock(mutex_);
    by_con_id_.insert_or_assign(known.contract.con_id, known);
    by_lookup_.insert_or_assign(lookup, known.contract.con_id);
}

Result<KnownContract> ContractCache::stock(tws::Client& client, std::string_view symbol,
                                           const std::optional<std::string>& exchange,
                                           const std::optional<std::string>& currency,
                                           std::chrono::milliseconds timeout) {
    tws::Contract wanted;
    wanted.sec_type = "STK";
    wanted.symbol = std::string(symbol);
    wanted.exchange = exchange.value_or("SMART");
    wanted.currency = currency.value_or("");  // empty: any currency
    // The key is built after the defaults are filled in: symbol ABC with no exchange and no
    // currency gives STK|ABC|SMART|, the same entry as with exchange SMART given.
    const std::string lookup = fmt::format("STK|{}|{}|{}", wanted.symbol, wanted.exchange, wanted.currency);
    if (auto known = cached(lookup)) return *known;

    auto details = client.contract_details(wanted, timeout);
    if (!details) return Error::config(fmt::format("Contract details failed: {}", details.error().message()));
    if (details->empty()) return Error::config(fmt::format("No contract found for {}", symbol));
    // Several matches are never settled by taking the first, which could put an order on a listing
    // the caller did not mean.
    if (details->size() > 1)
        return Error::config(fmt::format("{} matches several contracts: {}; add --exchange or --currency to pick one",
                                         symbol, candidates_text(*details)));
    KnownContract known = known_of(details->front());
    keep(lookup, known);
    return known;
}

Result<KnownContract> ContractCache::by_con_id(tws::Client& client, std::int64_t con_id,
                                               std::chrono::milliseconds timeout) {
    {
        // The block ends the lock before the request, so a slow answer does not hold up other
        // callers.
        std::lock_guard lock(mutex_);
        if (const auto known = by_con_id_.find(con_id); known != by_con_id_.end()) return known->second;
    }
    tws::Contract wanted;
    wanted.con_id = con_id;
    auto details = client.contract_details(wanted, timeout);
    if (!details) return Error::config(fmt::format("Contract details failed: {}", details.error().message()));
    if (details->empty()) return Error::config(fmt::format("No contract found for contract id {}", con_id));
    if (details->size() > 1)
        return Error::config(
            fmt::format("Contract id {} matches several contracts: {}", con_id, candidates_text(*details)));
    KnownContract known = known_of(details->front());
    std::lock_guard lock(mutex_);
    // Only the id map is filled: a later search by symbol still asks TWS once.
    by_con_id_.insert_or_assign(con_id, known);
    return known;
}

}  // namespace quillon::ibkr::detail
