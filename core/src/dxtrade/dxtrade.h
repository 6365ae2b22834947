// The DXtrade adapter's entry point: connect logs in to the web terminal with the login kept in a
// credential store (or, lacking one there, given in the environment), opens the push channel,
// selects the account, applies the live-account guard and returns the session (DxTradeHandle,
// DxTradeStreamer). Blocks the caller's thread throughout.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "broker.h"
#include "config.h"
#include "credential_store.h"
#include "dxtrade/settings.h"
#include "result.h"

namespace quillon::dxtrade {

// The environment variables that hold a login for a machine without a reachable keyring entry.
inline constexpr const char* kUsernameVariable = "QUILLON_USERNAME";
inline constexpr const char* kPasswordVariable = "QUILLON_PASSWORD";

// The value of an environment variable of this process; none when unset.
std::optional<std::string> process_environment(const std::string& name);

// Waits and timeouts of connect; the defaults are the product's, tests shorten them.
struct ConnectSettings {
    // Holds the login (entries "username" and "password"); never null.
    std::shared_ptr<const CredentialStore> credentials = system_credential_store();
    // Where QUILLON_USERNAME and QUILLON_PASSWORD are read: used, both and both non-empty, only when
    // the store gives no login (an entry holds nothing, or the store's call fails).
    std::function<std::optional<std::string>(const std::string& name)> environment = process_environment;
    // After an account switch: how long the terminal may take to show the new account as current
    // on a new push connection, and how often a new connection is tried until it does.
    std::chrono::milliseconds switch_wait{std::chrono::seconds(2)};
    std::chrono::milliseconds switch_retry{std::chrono::milliseconds(150)};
    HttpClientOptions http;
    PushSettings push;
};

// The login comes from settings.credentials; when that gives none, from QUILLON_USERNAME and
// QUILLON_PASSWORD (saying so in one line, "using the login from QUILLON_USERNAME and
// QUILLON_PASSWORD (...)", without the values). Reports its long steps through diag::progress.
// Error::Config (no login: the store's "Failed to load {entry} from keyring: ..." followed by a hint
// naming `quillon-cli login` and the two variables; a configured account the login does not list),
// Error::Http (page, login or switch call, timeouts naming the step and address), Error::Io (unreadable
// page, login answer not JSON), Error::Login (refused login; the terminal on another account than the
// configured one once connected), Error::WebSocket (push channel: no account list, closed before the snapshot,
// the snapshot not in within [broker] snapshot_timeout_s, messages that cannot be read) or
// Error::LiveAccountGuard. Nothing of the session survives a failure.
Result<BrokerSession> connect(const Config& config);
Result<BrokerSession> connect(const Config& config, const ConnectSettings& settings);

}  // namespace quillon::dxtrade
