// The thin step between the view model and the broker: sends one Intention through BrokerHandle
// and hands the answer back to the view model. Each call sends at most one request.
#pragma once

#include "broker.h"
#include "view_model.h"

namespace quillon::tui {

// Sends `intention` (order kinds, search, instrument look-up, quote subscription) and gives the
// answer to `view`; returns a follow-up intention (a half close retried once its instrument is
// known). Quit, Reconnect, SwitchAccount (which need a new connection: the loop's own, see
// ends_here) and None send nothing.
Intention execute(const Intention& intention, BrokerHandle& handle, ViewModel& view);

// Whether running intentions stops at `intention`: nothing left, or one the loop handles itself.
inline bool ends_here(const Intention& intention) {
    using Kind = Intention::Kind;
    return intention.kind == Kind::None || intention.kind == Kind::Quit || intention.kind == Kind::Reconnect ||
           intention.kind == Kind::SwitchAccount;
}

}  // namespace quillon::tui
