// The seam between the broker adapters and their users: the operations (BrokerHandle),
// the event source (BrokerStreamer) and the bundle each adapter's connect returns (BrokerSession).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "capabilities.h"
#include "event_channel.h"
#include "order_outcome.h"
#include "order_request.h"
#include "result.h"
#include "state.h"
#include "types.h"

namespace quillon {

// Broker operations. Implementations are safe to call concurrently from any thread; texts are
// borrowed for the call only. Shared by reference counting between the caller and adapter threads.
class BrokerHandle {
public:
    virtual ~BrokerHandle() = default;

    // Sends one order, one cancel or one close, once, and waits (within the adapter's bound) for
    // what the broker says of it: the outcome. An Error means nothing was sent (a request the
    // handle refuses before sending: unknown side, order type or time in force, a price off the
    // grid, an instrument it cannot name exactly; or no connection). Never retried.
    virtual Result<OrderOutcome> place_order(const OrderRequest& order) = 0;
    // Cancels `order`, a record this handle reported; refused before sending (an Error) when this
    // connection may not cancel it.
    virtual Result<OrderOutcome> cancel_order(const Order& order) = 0;
    // Closes part or all of a position this handle reported: by the broker's close operation or
    // by an opposite order on the position's own instrument (capabilities().position_close).
    virtual Result<OrderOutcome> close_position(const PositionCloseRequest& close) = 0;
    virtual Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) = 0;
    virtual Result<Instrument> get_instrument_info(std::string_view symbol) = 0;
    virtual Result<void> switch_account(std::string_view account_id) = 0;
    // Default: does nothing and succeeds.
    virtual Result<void> subscribe_quotes(const std::vector<std::string>& symbols);
    // Default: succeeds with an empty list (the adapter reports positions as events).
    virtual Result<std::vector<Position>> get_positions();
    // Default: succeeds with an empty list (the adapter reports orders as events).
    virtual Result<std::vector<Order>> get_orders();
    // A constant naming the broker: "ibkr" or "dxtrade" (for documents and log lines; what the
    // broker can do is stated by capabilities()).
    virtual std::string broker_name() const = 0;
    // What this connection can do; the same for the whole life of the handle.
    virtual BrokerCapabilities capabilities() const = 0;
    // Asks for the orders between two epoch-millisecond instants; they arrive as events. Default: no-op.
    virtual Result<void> request_order_history(std::int64_t from, std::int64_t to);
    // Default for the three short-locate operations: Error::Http "Short locate not supported".
    virtual Result<void> request_short_locate(std::string_view symbol, std::int64_t quantity);
    virtual Result<void> accept_short_locate(std::string_view locate_id);
    virtual Result<void> decline_short_locate(std::string_view locate_id);
    // Releases the broker connection; harmless to call twice. Default: nothing.
    virtual void disconnect();

    // Dry runs: the exact request the matching operation would send now, as text (the order document
    // for a web terminal, the order's fields for TWS), without sending any order; the lookups the
    // operation makes first (the instrument) are made. The same checks fail with the same Errors.
    // Request ids drawn fresh for each request differ between the preview and the real one.
    // Default: Error::Config "Dry run not supported".
    virtual Result<std::string> preview_order(const OrderRequest& order);
    virtual Result<std::string> preview_cancel(const Order& order);
    virtual Result<std::string> preview_close(const PositionCloseRequest& close);
};

// The not yet started event source of one session; start consumes it.
class BrokerStreamer {
public:
    virtual ~BrokerStreamer() = default;

    struct Started {
        EventReceiver events;
        std::thread worker;  // the adapter's first worker thread; the caller joins or detaches it
    };
    // Starts the adapter's threads. Call once; the streamer must not be used afterwards.
    virtual Result<Started> start() && = 0;
};

struct BrokerSession {
    AppState state;
    std::shared_ptr<BrokerHandle> handle;
    std::unique_ptr<BrokerStreamer> streamer;
};

}  // namespace quillon
