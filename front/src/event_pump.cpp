/*
 * Starts a session's event stream and feeds its events to a command's callback. start_events takes
 * the streamer out of the session and returns the receiver that pump_events reads in short waits.
 * say_stream_failure then turns a bad ending into an error line.
 */
#include "event_pump.h"

#include <algorithm>

#include "command_context.h"
#include "terminal.h"

namespace quillon::front {

std::optional<EventReceiver> start_events(BrokerSession& session, std::ostream& err) {
    if (!session.streamer) {
        err << "Failed to start the event stream: it was already started\n";
        return std::nullopt;
    }
    auto started = std::move(*session.streamer).start();
    // Emptied even when the start failed, so a second call ends at the check above.
    session.streamer.reset();
    if (!started) {
        err << "Failed to start the event stream: " << shown_error(started.error()) << "\n";
        return std::nullopt;
    }
    started->worker.detach();
    return std::move(started->events);
}

PumpEnd pump_events(EventReceiver& events, std::optional<std::chrono::steady_clock::time_point> until,
                    const std::function<bool(BrokerEvent&)>& on_event, std::chrono::milliseconds poll) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (stop_requested()) return PumpEnd::Stopped;
        const auto now = Clock::now();
        if (until && now >= *until) return PumpEnd::TimeUp;
        auto slice_end = now + poll;
        // With a poll of 100 ms and 30 ms left, the wait is 30 ms.
        if (until) slice_end = std::min(slice_end, *until);
        auto got = events.recv_until(slice_end);
        // Neither an item nor a disconnect means the slice ran out; the loop then checks for a
        // stop and the deadline again.
        if (got.item) {
            if (!on_event(*got.item)) return PumpEnd::Done;
        } else if (got.disconnected) {
            return PumpEnd::Disconnected;
        }
    }
}

bool say_stream_failure(PumpEnd end, bool written, std::string_view what, std::ostream& err) {
    // Failed output is checked first, so it hides a disconnect and only one line is printed.
    if (!written) {
        err << "Error writing " << what << ": output error\n";
        return true;
    }
    if (end == PumpEnd::Disconnected) {
        err << kConnectionLost << "\n";
        return true;
    }
    return false;
}

}  // namespace quillon::front
