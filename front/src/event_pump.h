// Receiving a session's events for the commands that follow the stream (watch, quote, locate):
// start the streamer, then hand each event to the command until it is done, the time is up,
// SIGINT/SIGTERM asks to stop, or the broker's stream ends. Every wait is bounded.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

#include "broker.h"

namespace quillon::front {

// Starts the session's streamer (consumed); the adapter's worker is detached: it ends with its
// connection or with the process. Prints "Failed to start the event stream: ..." when it cannot.
std::optional<EventReceiver> start_events(BrokerSession& session, std::ostream& err);

enum class PumpEnd { Done, TimeUp, Stopped, Disconnected };

// Hands every event to `on_event` (which returns false once the command has what it waited for)
// until that, `until` passes (when given), a stop signal (see catch_stop_signals), or the stream's
// end. Checks for a stop at least every `poll`.
PumpEnd pump_events(EventReceiver& events, std::optional<std::chrono::steady_clock::time_point> until,
                    const std::function<bool(BrokerEvent&)>& on_event,
                    std::chrono::milliseconds poll = std::chrono::milliseconds(100));

// The stderr line for a stream that ended under a command.
inline constexpr const char* kConnectionLost = "Connection lost: the broker closed the event stream";

// How a streaming command that printed `what` (e.g. "events") ended badly: output that did not
// reach its stream ("Error writing WHAT: output error") or the broker's stream ending under it
// (kConnectionLost). Says so on `err` and returns true; false when neither happened.
bool say_stream_failure(PumpEnd end, bool written, std::string_view what, std::ostream& err);

}  // namespace quillon::front
