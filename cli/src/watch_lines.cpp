/*
 * Turns broker events into the text that watch prints and holds back repeats. lines() branches on
 * the payload: order and position updates are cut down to the records whose text changed, fills
 * and connection notices go straight to print(), ticks give nothing, and the remaining kinds are
 * compared whole. The comparison rests on last_, which keeps the latest signature under a key for
 * each record or kind of event. picture_events() turns a state difference into events meant for
 * that same path.
 */
#include "watch_lines.h"

#include <algorithm>
#include <type_traits>
#include <variant>
#include <vector>

#include "overloaded.h"
#include "record_figures.h"

namespace quillon::cli {

namespace {

// Falls back from the order id to the chain id. Orders with neither share the key "order:?" and so
// are compared with one another.
std::string order_key(const Order& o) { return "order:" + o.orderId.value_or(o.orderChainId.value_or("?")); }

// Tries the most specific identity first. Positions known only by symbol share one entry per
// symbol.
std::string position_key(const Position& p) {
    if (p.uid) return "position:" + *p.uid;
    if (p.positionKey && p.positionKey->positionCode) return "position:" + *p.positionKey->positionCode;
    return "position:" + position_symbol(p).value_or("?");
}

}  // namespace

// What an event prints, without the time it was printed at: its line, or its document under a
// fixed header.
std::string WatchLines::signature(const BrokerEvent& event, const AppState& after, const StateChange& change) const {
    return print(DocHeader{}, event, after, change);
}

bool WatchLines::seen(const std::string& what, const std::string& signature) {
    // try_emplace leaves an existing entry untouched, so the old text is still there to compare.
    // Only the latest text is kept: A, B, A counts as new three times.
    auto [it, added] = last_.try_emplace(what, signature);
    if (added) return false;
    if (it->second == signature) return true;
    it->second = signature;
    return false;
}

std::string WatchLines::print(const DocHeader& header, const BrokerEvent& event, const AppState& after,
                              const StateChange& change) const {
    return json_ ? event_json(header, event, after, change) : event_text(event, after, change);
}

std::string WatchLines::lines(const DocHeader& header, const BrokerEvent& event, const AppState& after,
                              const StateChange& change) {
    // An update carries only the records that changed: each is compared with what was printed of
    // it, and the event is printed with the ones that differ.
    auto filtered = [&](const auto& records, auto key_of, auto make) -> std::string {
        using Records = std::decay_t<decltype(records)>;
        Records fresh;
        for (const auto& r : records) {
            // Each record is rendered alone, so a change in one does not make its unchanged
            // neighbours look new. seen() also stores the new text, so it must run once per
            // record.
            const BrokerEvent one = make(Records{r});
            if (!seen(key_of(r), signature(one, after, change))) fresh.push_back(r);
        }
        if (fresh.empty()) return {};
        return print(header, make(std::move(fresh)), after, change);
    };
    // On an equal match a typed lambda is preferred to the generic one, which therefore gets only
    // the kinds not named here.
    return std::visit(Overloaded{
                          [&](const BrokerEvent::OrderUpdates& e) {
                              return filtered(e.orders, order_key, [&](std::vector<Order> list) {
                                  return BrokerEvent(BrokerEvent::OrderUpdates{e.account_id, std::move(list)});
                              });
                          },
                          [&](const BrokerEvent::PositionUpdates& e) {
                              return filtered(e.positions, position_key, [&](std::vector<Position> list) {
                                  return BrokerEvent(BrokerEvent::PositionUpdates{e.account_id, std::move(list)});
                              });
                          },
                          // Fills print what the change names (nothing when an execution came again unchanged);
                          // notices are news each time.
                          [&](const BrokerEvent::Fills&) { return print(header, event, after, change); },
                          [&](const BrokerEvent::Connection&) { return print(header, event, after, change); },
                          [&](const BrokerEvent::Tick&) { return std::string(); },
                          [&](const auto& e) {
                              using E = std::decay_t<decltype(e)>;
                              // The index keeps kinds apart: with index 4, a quote for ABC gets a
                              // key starting "4:ABC", which cannot clash with the "order:" and
                              // "position:" keys.
                              std::string what = std::to_string(event.index());
                              if constexpr (std::is_same_v<E, BrokerEvent::PriceUpdate>) what += ":" + e.quote.symbol;
                              if constexpr (std::is_same_v<E, BrokerEvent::ShortLocateUpdate>)
                                  what += ":" + e.request.id;
                              // Decided at compile time: only payloads with an account_id member
                              // add it, so two accounts' figures are compared separately.
                              if constexpr (requires { e.account_id; }) what += ":" + e.account_id;
                              if (seen(what, signature(event, after, change))) return std::string();
                              return print(header, event, after, change);
                          },
                      },
                      event.payload);
}

std::vector<BrokerEvent> picture_events(const AppState& after, const StateChange& since) {
    std::vector<BrokerEvent> out;
    const std::string account = after.current_account_id().value_or("");
    if (since.accounts) out.emplace_back(BrokerEvent::Accounts{after.accounts, after.current_account});
    // The difference can flag metrics while the new state has none, so both are checked before the
    // dereference.
    if (since.metrics && after.metrics) out.emplace_back(BrokerEvent::AccountMetrics{account, *after.metrics});
    if (since.positions) out.emplace_back(BrokerEvent::Positions{account, after.positions});
    if (since.orders) {
        out.emplace_back(BrokerEvent::Orders{account, after.orders});
        // The orders that ended in the gap: those of the finished list whose status changed.
        std::vector<Order> ended;
        for (const Order& o : after.finished_orders)
            if (std::any_of(since.order_statuses.begin(), since.order_statuses.end(),
                            [&](const OrderStatusChange& c) { return o.orderId == c.order_id; }))
                ended.push_back(o);
        if (!ended.empty()) out.emplace_back(BrokerEvent::OrderUpdates{account, std::move(ended)});
    }
    // The list stays empty because the printed fills come from the change, so this event has to be
    // passed to lines() together with `since`.
    if (!since.fill_ids.empty()) out.emplace_back(BrokerEvent::Fills{account, {}});
    return out;
}

}  // namespace quillon::cli
