// Chooses the adapter named by broker.broker_type and connects with it.
#pragma once

#include "broker.h"
#include "config.h"

namespace quillon::cli {

Result<BrokerSession> connect_broker(const Config& config);

}  // namespace quillon::cli
