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
#include "result.h"
#include "state.h"
#include "types.h"

namespace quillon {

// Broker operations. Implementations are safe to call concurrently from any thread; texts are
// borrowed for the call only. Shared by reference counting between the caller and adapter threads.
class BrokerHandle {
public:
    virtual ~BrokerHandle() = default;

    // A confirmation or the broker's raw answer.
    virtual Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                            std::string_view order_type, std::optional<double> limit_price,
                                            std::string_view time_in_force,
                                            std::optional<std::string_view> position_effect,
                                            std::optional<std::string_view> instrument_id) = 0;
    virtual Result<std::string> cancel_order(std::string_view account_id, std::string_view order_chain_id) = 0;
    virtual Result<std::string> close_position(std::string_view position_code, std::string_view symbol) = 0;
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
    // for a web terminal, the order's fields for TWS), without sending anything. Every call of the
    // real operation builds its request the same way; request ids drawn fresh for each request
    // differ between the preview and the real one. Default: Error::Config "Dry run not supported".
    virtual Result<std::string> preview_order(std::string_view symbol, std::string_view side, double quantity,
                                              std::string_view order_type, std::optional<double> limit_price,
                                              std::string_view time_in_force,
                                              std::optional<std::string_view> position_effect,
                                              std::optional<std::string_view> instrument_id);
    virtual Result<std::string> preview_cancel(std::string_view account_id, std::string_view order_chain_id);
    virtual Result<std::string> preview_close(std::string_view position_code, std::string_view symbol);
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
