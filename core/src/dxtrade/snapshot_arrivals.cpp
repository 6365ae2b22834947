#include "dxtrade/snapshot_arrivals.h"

#include <array>

namespace quillon::dxtrade {

namespace {

constexpr unsigned kPositions = 1, kOrders = 2, kMetrics = 4;
constexpr std::array<std::pair<unsigned, std::string_view>, 3> kParts{
    {{kPositions, "positions"}, {kOrders, "orders"}, {kMetrics, "metrics"}}};

}  // namespace

void SnapshotArrivals::note(const DxTradeMessage& message) {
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
    for (std::string_view id : {account_id, std::string_view()}) {
        if (auto it = parts_.find(std::string(id)); it != parts_.end()) arrived |= it->second;
    }
    std::vector<std::string_view> out;
    for (const auto& [bit, name] : kParts)
        if (!(arrived & bit)) out.push_back(name);
    return out;
}

}  // namespace quillon::dxtrade
