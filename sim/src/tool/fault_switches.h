// The --fault and --http-status switches of quillon-sim: reading their texts, and what they do to
// each side's scenario (added to the faults the scenario file asks for).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dxtrade/push_scenario.h"
#include "tool/scenario_toml.h"
#include "tws/tws_scenario.h"

namespace quillon::sim::tool {

// Every switch given on the command line.
struct CommandLineFaults {
    bool refuse = false;
    bool close_after_accounts = false;
    bool silent = false;
    bool malformed = false;
    std::chrono::milliseconds slow{0};
    bool hang = false;
    std::set<std::string> hang_paths;
    std::chrono::milliseconds slow_snapshot{0};
    std::set<int> taken_client_ids;
    std::map<std::string, int> http_status;
    std::optional<std::size_t> expire_session_after;
    std::optional<std::chrono::milliseconds> frozen_push_after;
    std::set<std::string> take_and_hang_paths;
    std::set<std::string> take_and_drop_paths;
    tws::PositionsFault positions = tws::PositionsFault::None;
    std::chrono::milliseconds positions_interval{1000};
    std::optional<tws::CancelAnswer> cancel_answer;
    dxtrade::PushFraming framing;
    std::optional<std::chrono::milliseconds> tws_freeze_after;
    std::optional<std::chrono::milliseconds> tws_freeze_for;
    std::optional<std::chrono::milliseconds> tws_restart_after;
    std::optional<std::chrono::milliseconds> tws_restart_down;
    std::vector<tws::TwsTimedNotice> tws_notices;
    bool tws_refuse_summary = false;
};

// Adds one --fault value ("slow=500"); the usage error text when it is not a known fault.
std::optional<std::string> add_fault(const std::string& fault_text, CommandLineFaults& faults);
// Adds one --http-status value ("/api/auth/login=503"); the usage error text when it is malformed.
std::optional<std::string> add_http_status(const std::string& text, CommandLineFaults& faults);

// The TWS scenario's faults with the command line's added.
void add_tws_faults(const CommandLineFaults& faults, tws::TwsScenario& scenario);
// The DXtrade side's faults: the scenario's, plus the command line's.
DxTradeFaults merged_dxtrade_faults(DxTradeFaults scenario_faults, const CommandLineFaults& faults);
// The web terminal's part of the DXtrade faults, set on its scenario: the session's expiry and the
// requests carried out but never answered.
void apply_web_faults(const DxTradeFaults& faults, dxtrade::WebScenario& scenario);
// The push connection of a client as the DXtrade faults shape it.
dxtrade::PushScenario shape_push(dxtrade::PushScenario s, const DxTradeFaults& f);

// The FAULTS section of `quillon-sim --help`.
extern const char* const kFaultHelp;

}  // namespace quillon::sim::tool
