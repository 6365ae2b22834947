/*
 * Joins push messages that may arrive in any order and turns each one into broker events. The
 * class remembers positions, orders, figures, rejection reasons and instrument symbols, so that a
 * figure, reason or symbol that came before its record is added when the record comes, and one
 * that came after goes out as an update of it. An account's first positions or orders go out as a
 * full list, later ones as updates. That choice and the list of missing parts rest on the same
 * marks of what has arrived, which events_of must read before it notes the new message.
 */
#include "dxtrade/snapshot_arrivals.h"

#include <array>

namespace quillon::dxtrade {

namespace {

// One bit per part, combined per account: positions and metrics make 5, which leaves the orders
// open.
constexpr unsigned kPositions = 1, kOrders = 2, kMetrics = 4;
constexpr std::array<std::pair<unsigned, std::string_view>, 3> kParts{
    {{kPositions, "positions"}, {kOrders, "orders"}, {kMetrics, "metrics"}}};

// A position's code: its positionCode, else its uid, else its symbol.
std::string code_of(const Position& p) {
    if (p.positionKey && p.positionKey->positionCode) return *p.positionKey->positionCode;
    if (p.uid) return *p.uid;
    return p.symbol.value_or("");
}

void with_figures(Position& p, const PositionFigures& f) {
    if (f.openPl) p.openPl = f.openPl;
    if (f.marketValue) p.marketValue = f.marketValue;
    if (f.margin) p.margin = f.margin;
}

template <class Map>
void bound(Map& map, std::size_t most) {
    while (map.size() > most) map.erase(map.begin());
}

}  // namespace

void SnapshotArrivals::keep_position(const std::string& account, Position& position) {
    if (!position.symbol && position.positionKey && position.positionKey->instrumentId) {
        if (auto it = symbols_.find(*position.positionKey->instrumentId); it != symbols_.end())
            position.symbol = it->second;
    }
    // Taken after the symbol is filled in, because the symbol is the last resort for the code.
    const std::string code = code_of(position);
    if (code.empty()) return;
    if (auto f = figures_.find(account); f != figures_.end()) {
        if (auto it = f->second.find(code); it != f->second.end()) with_figures(position, it->second);
    }
    auto& kept = positions_[account];
    // Zero means closed. The stored figures go too, or a later position under this code would take
    // them over; the message itself keeps the closed position. A missing quantity does not count
    // as closed.
    if (position.quantity && *position.quantity == 0.0) {
        kept.erase(code);
        if (auto f = figures_.find(account); f != figures_.end()) f->second.erase(code);
        return;
    }
    kept[code] = position;
    bound(kept, kKeptRecords);
}

void SnapshotArrivals::keep_order(Order& order) {
    if (!order.orderId) return;
    if (!order.statusDescription) {
        if (auto it = reasons_.find(*order.orderId); it != reasons_.end()) order.statusDescription = it->second;
    }
    orders_[*order.orderId] = order;
    bound(orders_, kKeptRecords);
}

void SnapshotArrivals::note(const DxTradeMessage& message) {
    // An empty list counts as arrived too, since only the kind of message is looked at.
    if (message.is<DxTradeMessage::Positions>())
        parts_[message.as<DxTradeMessage::Positions>().account_id] |= kPositions;
    else if (message.is<DxTradeMessage::Orders>())
        parts_[message.as<DxTradeMessage::Orders>().account_id] |= kOrders;
    else if (message.is<DxTradeMessage::AccountMetrics>())
        parts_[message.as<DxTradeMessage::AccountMetrics>().account_id] |= kMetrics;
}

std::vector<BrokerEvent> SnapshotArrivals::events_of(DxTradeMessage message) {
    bool seen = false;
    if (message.is<DxTradeMessage::Positions>()) {
        auto it = parts_.find(message.as<DxTradeMessage::Positions>().account_id);
        seen = it != parts_.end() && (it->second & kPositions);
    } else if (message.is<DxTradeMessage::Orders>()) {
        auto it = parts_.find(message.as<DxTradeMessage::Orders>().account_id);
        seen = it != parts_.end() && (it->second & kOrders);
    }
    note(message);
    if (message.is<DxTradeMessage::PositionMetrics>()) {
        auto& m = std::get<DxTradeMessage::PositionMetrics>(message.payload);
        BrokerEvent::PositionUpdates updates{m.account_id, {}};
        auto& figures = figures_[m.account_id];
        for (PositionFigures& f : m.figures) {
            auto& kept = positions_[m.account_id];
            // A position already kept is patched and sent whole; for one not yet known the figures
            // wait in `figures_` until keep_position picks them up.
            if (auto it = kept.find(f.position_code); it != kept.end()) {
                with_figures(it->second, f);
                updates.positions.push_back(it->second);
            }
            // The key is read before the move: std::move only casts, and f is emptied by the
            // assignment itself.
            figures[f.position_code] = std::move(f);
        }
        bound(figures, kKeptRecords);
        if (updates.positions.empty()) return {};
        return {BrokerEvent(std::move(updates))};
    }
    if (message.is<DxTradeMessage::OrderNotes>()) {
        auto& m = std::get<DxTradeMessage::OrderNotes>(message.payload);
        BrokerEvent::OrderUpdates updates{m.account_id, {}};
        for (OrderNote& note : m.notes) {
            if (!note.reason) continue;
            reasons_[note.order_id] = *note.reason;
            // An unchanged reason is not sent again. Unlike in keep_order, the reason replaces a
            // description already there.
            if (auto it = orders_.find(note.order_id);
                it != orders_.end() && it->second.statusDescription != note.reason) {
                it->second.statusDescription = note.reason;
                updates.orders.push_back(it->second);
            }
        }
        bound(reasons_, kKeptRecords);
        if (updates.orders.empty()) return {};
        return {BrokerEvent(std::move(updates))};
    }
    if (message.is<DxTradeMessage::Instruments>()) {
        for (const Instrument& i : message.as<DxTradeMessage::Instruments>().instruments)
            if (i.id && i.symbol) symbols_[*i.id] = *i.symbol;
        bound(symbols_, kKeptRecords);
        // Positions that came before their instrument are named now.
        std::vector<BrokerEvent> events = std::move(message).into_broker_events();
        for (auto& [account, kept] : positions_) {
            BrokerEvent::PositionUpdates named{account, {}};
            for (auto& [code, p] : kept) {
                // Positions that have a symbol are passed over, so a repeated instrument does not
                // send them again.
                if (p.symbol || !p.positionKey || !p.positionKey->instrumentId) continue;
                auto it = symbols_.find(*p.positionKey->instrumentId);
                if (it == symbols_.end()) continue;
                p.symbol = it->second;
                named.positions.push_back(p);
            }
            if (!named.positions.empty()) events.emplace_back(std::move(named));
        }
        return events;
    }
    if (message.is<DxTradeMessage::Positions>()) {
        auto& m = std::get<DxTradeMessage::Positions>(message.payload);
        // An account's first list is the whole picture and starts from an empty store; later lists
        // are changes and leave unmentioned positions in place.
        if (!seen) positions_[m.account_id].clear();
        // The records are completed inside the message, which has to happen before
        // into_broker_events consumes it.
        for (Position& p : m.positions) keep_position(m.account_id, p);
    } else if (message.is<DxTradeMessage::Orders>()) {
        for (Order& o : std::get<DxTradeMessage::Orders>(message.payload).orders) keep_order(o);
    }
    std::vector<BrokerEvent> events = std::move(message).into_broker_events();
    if (!seen) return events;
    for (BrokerEvent& event : events) {
        if (auto* orders = std::get_if<BrokerEvent::Orders>(&event.payload)) {
            event = BrokerEvent::OrderUpdates{std::move(orders->account_id), std::move(orders->orders)};
        } else if (auto* positions = std::get_if<BrokerEvent::Positions>(&event.payload)) {
            event = BrokerEvent::PositionUpdates{std::move(positions->account_id), std::move(positions->positions)};
        }
    }
    return events;
}

std::vector<std::string_view> SnapshotArrivals::missing(std::string_view account_id) const {
    unsigned arrived = 0;
    // Parts that came under an empty account id count for every account: with positions under "A"
    // and metrics under "", the marks are 1 | 4 = 5 and only "orders" is missing.
    for (std::string_view id : {account_id, std::string_view()}) {
        if (auto it = parts_.find(std::string(id)); it != parts_.end()) arrived |= it->second;
    }
    std::vector<std::string_view> out;
    for (const auto& [bit, name] : kParts)
        if (!(arrived & bit)) out.push_back(name);
    return out;
}

}  // namespace quillon::dxtrade
