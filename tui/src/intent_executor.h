// The thin step between the view model and the broker: sends one Intention through BrokerHandle
// and hands the answer back to the view model. Each call sends at most one request.
#pragma once

#include <optional>

#include "broker.h"
#include "intention.h"
#include "view_model.h"

namespace quillon::tui {

// Sends `intention` (order kinds, search, instrument look-up, quote subscription) and gives the
// answer to `view`; returns a follow-up intention (a half close retried once its instrument is
// known). Quit, Reconnect and SwitchAccount (which need a new connection: the loop's own, see
// ends_here) send nothing.
std::optional<Intention> execute(const Intention& intention, BrokerHandle& handle, ViewModel& view);

// Whether running intentions stops here: nothing left, or one the loop handles itself.
inline bool ends_here(const std::optional<Intention>& intention) {
    return !intention || intention->is<Intention::Quit>() || intention->is<Intention::Reconnect>() ||
           intention->is<Intention::SwitchAccount>();
}

}  // namespace quillon::tui
