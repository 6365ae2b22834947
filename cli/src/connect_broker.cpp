/*
 * Dispatches on the configured broker type: Ibkr goes to ibkr::connect, DxTrade leaves the switch
 * for a config error.
 */
#include "connect_broker.h"

#include "ibkr/ibkr.h"

namespace quillon::cli {

Result<BrokerSession> connect_broker(const Config& config) {
    switch (config.broker.broker_type) {
        case BrokerType::Ibkr: return ibkr::connect(config);
        case BrokerType::DxTrade: break;
    }
    return Error::config("the DXtrade adapter is not part of this build yet");
}

}  // namespace quillon::cli
