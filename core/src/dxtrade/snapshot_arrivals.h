// What of each account's snapshot the push channel has brought so far. After the account list the
// terminal pushes the current account's positions, orders and metrics, in any order and possibly
// in the same frame as the list; the handshake stops waiting once all three are in. After an
// account's first ORDERS and POSITIONS on a connection, the terminal's later ones carry only the
// orders and positions that changed.
#pragma once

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
    // (OrderUpdates / PositionUpdates).
    std::vector<BrokerEvent> events_of(DxTradeMessage message);

    // The parts not yet arrived for the account, in the order "positions", "orders", "metrics"; empty
    // when its snapshot is complete. Messages that named no account count for whichever is current.
    std::vector<std::string_view> missing(std::string_view account_id) const;

private:
    std::unordered_map<std::string, unsigned> parts_;  // bit set of arrived parts, by account id
};

}  // namespace quillon::dxtrade
