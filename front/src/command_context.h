// What every connected subcommand of quillon-cli shares: the loaded configuration with the run's
// overrides, the output streams, --json, and connecting with the run's messages (the "Connecting to"
// line, one retry for a TWS client id in use, the hint after a refused login, the progress line).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "broker.h"
#include "config.h"

namespace quillon::front {

// Exit statuses: 0 done, 1 failed (configuration, connection, broker refusal), 2 usage error,
// 3 not confirmed by the user (nothing was sent), 4 sent but not confirmed by the broker (the
// outcome is unknown: check the orders before sending again).
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotConfirmed = 3;
inline constexpr int kExitOutcomeUnknown = 4;

struct CommandContext {
    Config config;
    std::ostream& out;
    std::ostream& err;
    bool json = false;
    // --client-id was given: a client id TWS refuses is then not retried with another.
    bool client_id_given = false;
    // After a refused login, point at `quillon-cli login` (login --check says it its own way).
    bool login_hint = true;
};

// Connects with ctx.config, printing "Connecting to ADDR..." before and, on failure, the
// "Connection failed: ..." lines (with the way out of a refused login or live account). When TWS
// refuses the configured client id as in use and none was given on the command line, tries once
// more with the next id and says so. Empty on failure (everything already printed); `failure`, when
// given, then holds the error connecting ended with.
std::optional<BrokerSession> connect_session(CommandContext& ctx, std::optional<Error>* failure = nullptr);

// An error as a front end prints it: Error::to_string() shown through shown_text, since it may
// carry a server's answer (an HTTP body, a login refusal, a TWS error text). One line.
std::string shown_error(const Error& error);

// Milliseconds since the epoch, now.
std::int64_t now_epoch_ms();

// Writes `text` (one or more whole lines) and flushes; false when it did not reach the stream.
bool write_lines(std::ostream& out, const std::string& text);

}  // namespace quillon::front
