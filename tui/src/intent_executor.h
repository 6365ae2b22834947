// The thin step between the view model and the broker: sends one Intention through BrokerHandle
// and hands the answer back to the view model. Each call sends at most one request.
#pragma once

#include "broker.h"
#include "view_model.h"

namespace quillon::tui {

// Sends `intention` (order kinds, search, account switch, instrument look-up, quote subscription)
// and gives the answer to `view`; returns a follow-up intention (a half close retried once its
// instrument is known). Quit, Reconnect and None send nothing.
Intention execute(const Intention& intention, BrokerHandle& handle, ViewModel& view);

}  // namespace quillon::tui
