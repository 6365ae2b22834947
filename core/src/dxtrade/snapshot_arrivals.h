// What of each account's snapshot the push channel has brought so far, and the records it sent
// (positions by code, orders by id) that later figures and reasons complete. After the account list the
// terminal pushes the current account's positions, orders and metrics, in any order and possibly
// in the same frame as the list; the handshake stops waiting once all three are in. After an
// account's first ORDERS and POSITIONS on a connection, the terminal's later ones carry only the
// orders and positions that changed.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dxtrade/message.h"

namespace quillon::dxtrade {

class SnapshotArrivals {
public:
    // Records a POSITIONS, ORDERS or ACCOUNT_METRICS message (an empty list counts); others are ignored.
    void note(const DxTradeMessage& message);

    // Notes the message and gives its events: an account's first ORDERS or POSITIONS is its whole
    // list (BrokerEvent::Orders / Positions), every later one the records that changed
    // (OrderUpdates / PositionUpdates). POSITION_METRICS gives the positions it names with their
    // figures (openPl, marketValue, margin), MESSAGE the orders it names with the terminal's
    // reason in statusDescription, as PositionUpdates / OrderUpdates; figures and reasons that
    // come before their records are kept for them. A position without a symbol is named from its
    // instrument (positionKey.instrumentId) once INSTRUMENTS named it, before or after, never from
    // its code.
    std::vector<BrokerEvent> events_of(DxTradeMessage message);

    // The parts not yet arrived for the account, in the order "positions", "orders", "metrics"; empty
    // when its snapshot is complete. Messages that named no account count for whichever is current.
    std::vector<std::string_view> missing(std::string_view account_id) const;

private:
    // The most records of each kind kept: finished orders stay for a reason that comes late.
    static constexpr std::size_t kKeptRecords = 10000;

    void keep_position(const std::string& account, Position& position);
    void keep_order(Order& order);

    std::unordered_map<std::string, unsigned> parts_;  // bit set of arrived parts, by account id
    // By account id, then position code: the latest record, and the latest figures.
    std::unordered_map<std::string, std::map<std::string, Position>> positions_;
    std::unordered_map<std::string, std::map<std::string, PositionFigures>> figures_;
    std::map<std::string, Order> orders_;         // by order id
    std::map<std::string, std::string> reasons_;  // by order id
    std::map<std::string, std::string> symbols_;  // by instrument id
};

}  // namespace quillon::dxtrade
