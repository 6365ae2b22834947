// The scenario file of the quillon-sim tool: one TOML file with a [tws] and/or a [dxtrade] section,
// read into the plain scenario values the two simulated servers take. Unknown keys are errors naming the key.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/web_terminal.h"
#include "tws/tws_scenario.h"

namespace quillon::sim::tool {

// Misbehaviour of the DXtrade side asked for by the scenario; the --fault options add to it.
struct DxTradeFaults {
    bool refuse = false;                              // the port is bound but refuses connections
    bool close_after_accounts = false;                // the push channel drops after the ACCOUNTS message
    bool silent = false;                              // the push channel never sends
    bool malformed = false;                           // a malformed frame before the snapshot
    std::chrono::milliseconds slow{0};                // every HTTP answer and snapshot message waits this long
    bool hang = false;                                // the port accepts connections and never answers
    std::set<std::string> hang_paths;                 // requests to these paths are never answered
    std::chrono::milliseconds slow_snapshot{0};       // the snapshot after the ACCOUNTS message waits this long
    std::optional<std::size_t> expire_session_after;  // REST calls answered before the session expires
    std::set<std::string> take_and_hang_paths;        // carried out, never answered
    std::set<std::string> take_and_drop_paths;        // carried out, the connection closed unanswered
    dxtrade::PushFraming framing;                     // how push messages are cut into frames
    // The push channel goes half-open this long after its snapshot: nothing sent or read, the
    // socket left open.
    std::optional<std::chrono::milliseconds> frozen_push_after;
};

struct SimScenario {
    std::optional<tws::TwsScenario> tws;             // absent: no [tws] section, the TWS port is not served
    std::optional<dxtrade::WebScenario> dxtrade;     // absent: no [dxtrade] section
    std::chrono::milliseconds quote_interval{1000};  // 0: quotes go with each snapshot, never move
    DxTradeFaults dxtrade_faults;
};

struct SimScenarioLoad {
    std::optional<SimScenario> scenario;  // set on success
    std::string error;                    // set on failure: the key or line and what is wrong
};

// Parses the text of a scenario file; absent keys keep the defaults of the scenario structs.
SimScenarioLoad scenario_from_toml(std::string_view toml_text);

// The scenario used without --scenario: one paper account on each side, nothing in it.
SimScenario default_scenario();

// The scenario of the --scenario files, each giving sides the others do not (none: the default
// scenario). A failure names the file: "cannot read PATH", "PATH: <what is wrong>".
SimScenarioLoad load_scenario_files(const std::vector<std::string>& paths);

// What `quillon-sim --help` prints about the scenario file.
extern const char* const kScenarioHelp;

}  // namespace quillon::sim::tool
