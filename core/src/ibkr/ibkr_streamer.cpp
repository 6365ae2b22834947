/*
 * Moves the two subscriptions into the object, which then owns them, and keeps shared ownership of
 * the handle and the shutdown flag; start reads none of these members and returns a config error.
 */
#include "ibkr/ibkr_streamer.h"

#include <utility>

namespace quillon::ibkr {

IbkrStreamer::IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates, tws::Subscription<tws::PnL> pnl_updates,
                           std::shared_ptr<IbkrHandle> handle, std::shared_ptr<std::atomic<bool>> shutdown)
    : order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)) {}

Result<BrokerStreamer::Started> IbkrStreamer::start() && {
    return Error::config("IBKR event streaming is not available yet: streamer not started");
}

}  // namespace quillon::ibkr
