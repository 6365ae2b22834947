// The DXtrade adapter's entry point: connect logs in to the web terminal with the credentials of the
// credential store, opens the push channel, selects the account, applies the live-account guard and
// returns the session (DxTradeHandle, DxTradeStreamer). Blocks the caller's thread throughout.
#pragma once

#include <chrono>

#include "broker.h"
#include "config.h"
#include "dxtrade/http.h"
#include "dxtrade/ws.h"
#include "result.h"

namespace quillon::dxtrade {

// Waits and timeouts of connect; the defaults are the product's, tests shorten them.
struct ConnectSettings {
    std::chrono::milliseconds switch_wait{std::chrono::seconds(2)};  // after the account switch
    HttpClientOptions http;
    PushSettings push;
};

// Error::Config (credentials not readable), Error::Http (page, login or switch call), Error::Io
// (unreadable page, login answer not JSON), Error::Login, Error::WebSocket (handshake) or
// Error::LiveAccountGuard. Nothing of the session survives a failure.
Result<BrokerSession> connect(const Config& config);
Result<BrokerSession> connect(const Config& config, const ConnectSettings& settings);

}  // namespace quillon::dxtrade
