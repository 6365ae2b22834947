// The waits and bounds of the Interactive Brokers adapter (connect, the handle, the event
// threads). The defaults are the product's; tests shorten them.
#pragma once

#include <chrono>
#include <cstddef>

namespace quillon::ibkr {

struct IbkrTimeouts {
    // TCP connect, handshake and the start-up burst.
    std::chrono::milliseconds connect{10000};
    // A request's reply, and the gap between two items of a snapshot answer: an answer whose next
    // item or end marker does not come within it fails its query.
    std::chrono::milliseconds request{10000};
    // How long place_order, close_position and cancel_order wait for what TWS says of the order
    // they sent (detail::PlacementRules, detail::CancelRules): what has not settled it by then is
    // not confirmed, and the request is never sent again.
    std::chrono::milliseconds order_answer{2000};
    // The whole of one snapshot query (positions, open orders, account summary): an answer whose
    // end marker has not come within it fails the query, however steadily its rows trickle in.
    std::chrono::milliseconds snapshot{30000};
    // The most rows one answer may bring (tws::ConnectOptions::max_answer_rows, which says why
    // this default is far above any real account).
    std::size_t max_answer_rows = 100000;
    // The watchdog while streaming: a reqCurrentTime every `probe_interval`; when its answer has
    // not come within `no_reply`, TWS is declared dead (a Connection Lost event, the connection
    // dropped and the stream ended), as a TWS that hangs keeps its socket open.
    std::chrono::milliseconds probe_interval{5000};
    std::chrono::milliseconds no_reply{15000};
};

}  // namespace quillon::ibkr
