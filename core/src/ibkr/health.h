// How the Interactive Brokers adapter tells front ends about the health of the connection: TWS's
// connectivity notices as ConnectionNotice records, and the words of the watchdog that declares a
// TWS dead when it stops answering with its socket open. Pure functions; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ibkr/tws/records.h"
#include "types.h"

namespace quillon::ibkr {

// 1100 lost, 1101 restored with market data lost, 1102 restored with data kept, 2110 lost (TWS
// restores it by itself); the code and TWS's text carried along. None for any other notice.
std::optional<ConnectionNotice> connection_notice_from_ibkr(const tws::ErrorNotice& notice);

// "TWS stopped answering: no reply within 15 s" (the bound in whole seconds when it is one, else
// in milliseconds).
std::string no_reply_text(std::chrono::milliseconds bound);

}  // namespace quillon::ibkr
