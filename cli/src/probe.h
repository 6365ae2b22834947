// The probe-history subcommand: start the event stream, ask for today's order history and dump
// the orders that arrive within the listening time as JSON. Returns the process exit status.
#pragma once

#include <chrono>
#include <ostream>

#include "broker.h"

namespace quillon::cli {

struct ProbeSettings {
    std::chrono::milliseconds listen = std::chrono::seconds(10);
};

int probe_history(BrokerSession& session, std::ostream& out, std::ostream& err, const ProbeSettings& settings = {});

}  // namespace quillon::cli
