// Chooses the adapter named by broker.broker_type and connects with it.
#pragma once

#include <string>

#include "broker.h"
#include "config.h"

namespace quillon::front {

Result<BrokerSession> connect_broker(const Config& config);

// Where connect_broker goes, for the "Connecting to" line: the TWS address (configured or the
// adapter's default) for ibkr, the base URL for dxtrade.
std::string broker_address(const Config& config);

}  // namespace quillon::front
