// The DXtrade adapter's entry point: connect logs in to the web terminal with the login kept in a
// credential store, opens the push channel, selects the account, applies the live-account guard and
// returns the session (DxTradeHandle, DxTradeStreamer). Blocks the caller's thread throughout.
#pragma once

#include <chrono>
#include <memory>

#include "broker.h"
#include "config.h"
#include "credential_store.h"
#include "dxtrade/settings.h"
#include "result.h"

namespace quillon::dxtrade {

// Waits and timeouts of connect; the defaults are the product's, tests shorten them.
struct ConnectSettings {
    // Holds the login (entries "username" and "password"); never null.
    std::shared_ptr<const CredentialStore> credentials = system_credential_store();
    // After an account switch: how long the terminal may take to show the new account as current
    // on a new push connection, and how often a new connection is tried until it does.
    std::chrono::milliseconds switch_wait{std::chrono::seconds(2)};
    std::chrono::milliseconds switch_retry{std::chrono::milliseconds(150)};
    HttpClientOptions http;
    PushSettings push;
};

// Error::Config (credentials not readable; a configured account the login does not list),
// Error::Http (page, login or switch call, timeouts naming the step and address), Error::Io (unreadable
// page, login answer not JSON), Error::Login (refused login; the terminal on another account than the
// configured one once connected), Error::WebSocket (push channel: no account list, closed before the snapshot) or
// Error::LiveAccountGuard. Nothing of the session survives a failure.
Result<BrokerSession> connect(const Config& config);
Result<BrokerSession> connect(const Config& config, const ConnectSettings& settings);

}  // namespace quillon::dxtrade
