// IbkrStreamer: the Interactive Brokers BrokerStreamer. Built by connect with the two TWS
// streams it opened (order updates, P&L of the selected account), a reference to the handle and
// the shared shutdown flag; start consumes it.
#pragma once

#include <atomic>
#include <memory>

#include "broker.h"
#include "ibkr/ibkr_handle.h"
#include "ibkr/tws/client.h"

namespace quillon::ibkr {

class IbkrStreamer : public BrokerStreamer {
public:
    IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates, tws::Subscription<tws::PnL> pnl_updates,
                 std::shared_ptr<IbkrHandle> handle, std::shared_ptr<std::atomic<bool>> shutdown);

    // Event streaming is not built yet: fails with Error::Config "IBKR event streaming is not
    // available yet: streamer not started". The streams stay open until the streamer is dropped.
    Result<Started> start() && override;

    tws::Subscription<tws::OrderUpdate>& order_updates() { return order_updates_; }
    tws::Subscription<tws::PnL>& pnl_updates() { return pnl_updates_; }
    const std::shared_ptr<IbkrHandle>& handle() const { return handle_; }
    const std::shared_ptr<std::atomic<bool>>& shutdown() const { return shutdown_; }

private:
    tws::Subscription<tws::OrderUpdate> order_updates_;
    tws::Subscription<tws::PnL> pnl_updates_;
    std::shared_ptr<IbkrHandle> handle_;
    std::shared_ptr<std::atomic<bool>> shutdown_;
};

}  // namespace quillon::ibkr
