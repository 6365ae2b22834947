// The scenario file of the quillon-sim tool: one TOML file with a [tws] and/or a [dxtrade] section,
// read into the plain scenario values the two simulated servers take. Unknown keys are errors naming the key.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/web_terminal.h"
#include "tws/tws_scenario.h"

namespace quillon::sim::tool {

// One instrument whose quote the DXtrade side ticks on a timer.
struct TickingQuote {
    std::string symbol;
    double bid = 0;
    double ask = 0;
    double tick = 0.01;  // the price step of one move
};

struct SimScenario {
    std::optional<tws::TwsScenario> tws;          // absent: no [tws] section, the TWS port is not served
    std::optional<dxtrade::WebScenario> dxtrade;  // absent: no [dxtrade] section
    std::vector<TickingQuote> quotes;
    std::chrono::milliseconds quote_interval{1000};  // 0: sent with each snapshot, never ticked
};

struct SimScenarioLoad {
    std::optional<SimScenario> scenario;  // set on success
    std::string error;                    // set on failure: the key or line and what is wrong
};

// Parses the text of a scenario file; absent keys keep the defaults of the scenario structs.
SimScenarioLoad scenario_from_toml(std::string_view toml_text);

// The scenario used without --scenario: one paper account on each side, nothing in it.
SimScenario default_scenario();

// What `quillon-sim --help` prints about the scenario file.
extern const char* const kScenarioHelp;

}  // namespace quillon::sim::tool
