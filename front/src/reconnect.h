// Connecting anew by itself once the connection to the broker is gone, for watch and the screen:
// the waits between attempts (one table), which failures are worth another attempt, which
// connection notices declare the connection dead, one quiet attempt (connect, then the event
// stream), and the schedule both front ends keep between attempts.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "broker.h"
#include "command_context.h"
#include "state.h"

namespace quillon::front {

// The waits before attempt 1, 2, ...: 1, 2, 5, 10, 30 s, then every 30 s (the last entry).
inline constexpr std::array<std::chrono::seconds, 5> kReconnectWaits{std::chrono::seconds(1), std::chrono::seconds(2),
                                                                     std::chrono::seconds(5), std::chrono::seconds(10),
                                                                     std::chrono::seconds(30)};

// The wait before attempt `attempt` (1 for the first).
std::chrono::milliseconds reconnect_wait(std::size_t attempt);

// Whether connecting again may mend a failed connect. Transport failures are retried: the broker
// not listening, a connection cut or timed out, an HTTP or WebSocket failure, an answer that could
// not be read, TWS not answering its requests while it starts. Refusals are not, since the same
// configuration would be refused again: a refused login, the live-account guard, a TWS too old for
// this client, and the configuration's own errors (an address that cannot be read).
bool worth_retrying(const Error& error);

// Whether a connection notice says this connection is dead, so that only a new one brings the
// picture back: the library's own "lost" (a push channel that closed or went silent, without a
// broker code). The broker's own (TWS 1100: TWS lost its link to its servers) keeps the socket,
// and TWS says over it when it is back (1101, 1102), so it only marks the picture stale.
bool declares_dead(const ConnectionNotice& notice);

// A connection and its event stream.
struct LiveConnection {
    BrokerSession session;
    EventReceiver events;
};

// What one attempt gave: the connection, or why not and whether another attempt may mend it.
struct ConnectAttempt {
    std::optional<LiveConnection> live;
    std::string why;    // the last line connecting printed ("Connection failed: ...")
    bool retry = true;  // worth_retrying of the failure
};

// Connects as `ctx` says (to `account` when given: the account selected before), then starts the
// event stream, printing nothing. The TWS client id is the configured one, as on every connect.
ConnectAttempt connect_quietly(const CommandContext& ctx, const std::optional<std::string>& account);

// What of the session's history the new picture of a reconnect keeps from the old one, when both
// are of the same account: the orders that ended (their figures are final) and the fills, where
// the new picture does not have them itself (its own record of an order or fill wins). The new
// connection's snapshot may not reach back to them (TWS lists no finished orders of an earlier
// connection).
void keep_session_history(const AppState& before, AppState& after);

// When to try next after the connection was lost: attempt n waits reconnect_wait(n) after the
// lost connection or the failed attempt before it. Plain data on a steady clock; one owner.
class ReconnectSchedule {
public:
    using Clock = std::chrono::steady_clock;
    // The connection is gone: the first attempt is due after kReconnectWaits[0].
    void lost(Clock::time_point now);
    // An attempt failed: the next one is due after its own wait.
    void failed(Clock::time_point now);
    // Connected again: nothing is due any more.
    void connected() { due_.reset(); }
    bool waiting() const { return due_.has_value(); }
    // The attempt that is due next (1 for the first), and when.
    std::size_t attempt() const { return attempt_; }
    std::optional<Clock::time_point> due() const { return due_; }
    std::chrono::milliseconds wait() const { return reconnect_wait(attempt_); }

private:
    std::size_t attempt_ = 0;
    std::optional<Clock::time_point> due_;
};

// "connection lost: WHY; reconnecting in 2 s (attempt 2)" (no newline).
std::string reconnecting_line(const std::string& why, std::chrono::milliseconds wait, std::size_t attempt);

}  // namespace quillon::front
