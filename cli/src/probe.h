// The probe-history subcommand: start the event stream, ask for today's order history and dump
// the orders that arrive within the listening time as JSON (or as JSON Lines with --json). Returns the process exit status.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>

#include "broker.h"
#include "output.h"

namespace quillon::cli {

struct ProbeSettings {
    std::chrono::milliseconds listen = std::chrono::seconds(10);
    // With a header (--json): `out` gets only the orders, one "quillon.history_order/1" document per
    // line; the event and total lines go to `err`.
    std::optional<DocHeader> json_header;
};

int probe_history(BrokerSession& session, std::ostream& out, std::ostream& err, const ProbeSettings& settings = {});

}  // namespace quillon::cli
