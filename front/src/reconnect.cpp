/*
 * Makes one connection attempt at a time, judges whether a failure is worth another, and works out
 * when that one is due. Nothing here sleeps or loops: the owner of the schedule calls lost() once,
 * waits until due(), tries connect_quietly(), then calls failed() or connected(). After a success,
 * keep_session_history() carries finished orders and fills from the old state into the new one.
 */
#include "reconnect.h"

#include <algorithm>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

#include "connect_broker.h"
#include "event_pump.h"

namespace quillon::front {

namespace {

// What the TWS adapter says (as a configuration error) when the socket or the requests of its
// connect failed, and what it says of a TWS too old: the first are transport failures.
constexpr std::string_view kTwsTransport[] = {
    "Failed to connect to TWS/Gateway at ",
    "Failed to get managed accounts: ",
    "No managed accounts returned by TWS",
    "Failed to fetch ",
    "Failed to start ",
};
// Searched for anywhere in the message and before the prefixes above, so a message that matches
// both is not retried.
constexpr std::string_view kTwsTooOld = "is too old";
// What connect_session puts before the reason.
constexpr std::string_view kFailedPrefix = "Connection failed: ";

// The last non-empty line of what connecting printed: the reason it failed.
std::string last_line(const std::string& text) {
    // Blank lines are skipped, so trailing newlines do not hide the reason; text without any other
    // line gives an empty string.
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

}  // namespace

std::chrono::milliseconds reconnect_wait(std::size_t attempt) {
    // Attempts count from 1 and the table from 0: attempt 3 reads entry 2 (5 s), and attempt 9 is
    // held at entry 4 (30 s). Attempt 0 is treated as the first, which keeps the subtraction from
    // wrapping.
    const std::size_t at = attempt == 0 ? 0 : std::min(attempt - 1, kReconnectWaits.size() - 1);
    return kReconnectWaits[at];
}

bool worth_retrying(const Error& error) {
    switch (error.kind()) {
        case Error::Kind::Login:
        case Error::Kind::LiveAccountGuard: return false;
        case Error::Kind::Config: {
            // A configuration error covers both kinds of failure, so only its wording tells them
            // apart. The texts listed above must follow the adapter's messages, or a passing
            // outage would end the reconnecting.
            const std::string& text = error.message();
            if (text.find(kTwsTooOld) != std::string::npos) return false;
            for (const auto prefix : kTwsTransport)
                if (text.starts_with(prefix)) return true;
            return false;
        }
        case Error::Kind::Http:
        case Error::Kind::WebSocket:
        case Error::Kind::Json:
        case Error::Kind::Io: return true;
    }
    return false;
}

bool declares_dead(const ConnectionNotice& notice) {
    return notice.state == ConnectionState::Lost && !notice.code.has_value();
}

ConnectAttempt connect_quietly(const CommandContext& ctx, const std::optional<std::string>& account) {
    std::ostringstream said;
    // Both streams write to `said`, which keeps the attempt silent and supplies the reason when it
    // fails.
    CommandContext again{ctx.config, said, said, false, ctx.client_id_given, false};
    if (account) again.config.account.id = *account;
    std::optional<Error> failure;
    auto session = connect_session(again, &failure);
    ConnectAttempt attempt;
    if (!session) {
        attempt.why = last_line(said.str());
        if (attempt.why.starts_with(kFailedPrefix)) attempt.why.erase(0, kFailedPrefix.size());
        // A failure that left no error behind is retried.
        attempt.retry = !failure || worth_retrying(*failure);
        return attempt;
    }
    auto events = start_events(*session, said);
    if (!events) {
        // The session is already connected here, so it is closed before giving up. `retry` keeps
        // its default of true.
        session->handle->disconnect();
        attempt.why = last_line(said.str());
        return attempt;
    }
    attempt.live.emplace(LiveConnection{std::move(*session), std::move(*events)});
    return attempt;
}

void keep_session_history(const AppState& before, AppState& after) {
    // Without a known account before, or with a different one now, nothing is carried over, so one
    // account's history never shows under another.
    if (!before.current_account_id() || before.current_account_id() != after.current_account_id()) return;
    auto has_order = [&](const Order& o) {
        auto same = [&](const Order& other) { return other.orderId == o.orderId; };
        return std::any_of(after.orders.begin(), after.orders.end(), same) ||
               std::any_of(after.finished_orders.begin(), after.finished_orders.end(), same);
    };
    std::vector<Order> kept;
    // An order without an id cannot be compared with the new records, so it is dropped rather than
    // risk showing it twice.
    for (const Order& o : before.finished_orders)
        if (o.orderId && !has_order(o)) kept.push_back(o);
    // Kept orders go in front of the new picture's own and hold their order among themselves; the
    // fills below are treated the same way.
    after.finished_orders.insert(after.finished_orders.begin(), kept.begin(), kept.end());
    std::vector<Fill> fills;
    for (const Fill& f : before.fills) {
        const bool known = std::any_of(after.fills.begin(), after.fills.end(),
                                       [&](const Fill& g) { return g.execution_id == f.execution_id; });
        if (!known) fills.push_back(f);
    }
    after.fills.insert(after.fills.begin(), fills.begin(), fills.end());
}

void ReconnectSchedule::lost(Clock::time_point now) {
    // Set before wait(), which reads attempt_: the first attempt is due 1 s from `now`.
    attempt_ = 1;
    due_ = now + wait();
}

void ReconnectSchedule::failed(Clock::time_point now) {
    // Counted up first, so when attempt 1 fails, attempt 2 is due 2 s after that failure and not
    // after the loss.
    ++attempt_;
    due_ = now + wait();
}

std::string reconnecting_line(const std::string& why, std::chrono::milliseconds wait, std::size_t attempt) {
    // Whole seconds only, rounded down: 1500 ms would read as 1 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    return fmt::format("connection lost: {}; reconnecting in {} s (attempt {})", why, seconds, attempt);
}

}  // namespace quillon::front
