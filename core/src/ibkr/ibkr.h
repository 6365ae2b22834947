// The Interactive Brokers adapter's entry point: connect to TWS / IB Gateway, pick the account,
// load the first snapshot (accounts, positions, open orders, account values) into a fresh
// AppState, refuse live accounts unless allowed, and hand back the handle and the unstarted
// streamer.
#pragma once

#include <cstdint>

#include "broker.h"
#include "config.h"
#include "ibkr/timeouts.h"
#include "result.h"

namespace quillon::ibkr {

inline constexpr const char* kDefaultGatewayAddress = "127.0.0.1:4002";
inline constexpr std::int32_t kDefaultClientId = 2001;

// Connects with the configuration's broker and account sections. Errors: Error::Config for a
// failed connection ("Failed to connect to TWS/Gateway at ..."), managed accounts, a failed
// snapshot query ("Failed to fetch positions: ...", "... open orders: ...", "... account values:
// ..."; never an account reported empty because its query failed), or either stream; Error::LiveAccountGuard for a live account without allow_live (checked before any
// snapshot request). A failure releases the connection. An account summary TWS refuses (an error
// for its request, e.g. 322) is no failure: the account values that arrived stand for it, with the
// line "[ibkr] account summary refused: ...".
//
// Client id: the configured one (default 2001); a later connect of the process with the same
// address and configured id takes the id that configuration connected with before, so that a
// reconnect keeps control of its orders. Only when TWS refuses the id as in use (326) does the
// next connect of that configuration take the next id, said in "[ibkr] client id N is in use (TWS
// error 326); the next connect takes client_id=N+1" (is_client_id_in_use tells a caller so).
Result<BrokerSession> connect(const Config& config);
Result<BrokerSession> connect(const Config& config, const IbkrTimeouts& timeouts);

// Whether connect failed because TWS refused the client id as already in use (TWS error 326), so
// that a caller may try another id.
bool is_client_id_in_use(const Error& error);

}  // namespace quillon::ibkr
