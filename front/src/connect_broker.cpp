/*
 * Picks the adapter, and the address to show for it, from the configured broker type.
 */
#include "connect_broker.h"

#include "dxtrade_module.h"
#include "ibkr/ibkr.h"

namespace quillon::front {

Result<BrokerSession> connect_broker(const Config& config) {
    switch (config.broker.broker_type) {
        case BrokerType::Ibkr: return ibkr::connect(config);
        case BrokerType::DxTrade: return connect_dxtrade_module(config);
    }
    // Reached when broker_type holds neither value above; the caller gets an error instead of a
    // missing return.
    return Error::config("unknown broker type");
}

std::string broker_address(const Config& config) {
    if (config.broker.broker_type == BrokerType::Ibkr)
        return config.broker.gateway_address.value_or(ibkr::kDefaultGatewayAddress);
    return config.broker.base_url;
}

}  // namespace quillon::front
