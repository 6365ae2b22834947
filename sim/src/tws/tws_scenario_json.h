// Reading a TwsScenario from JSON, so a simulator process can serve a scenario written in a file.
// Keys mirror the struct's field names; a key the reader does not know is an error (typos show).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tws/tws_scenario.h"

namespace quillon::sim::tws {

struct ScenarioLoad {
    std::optional<TwsScenario> scenario;  // set on success
    std::string error;                    // set on failure: what and where
};

// Parses the JSON text of a scenario; absent keys keep the struct's defaults.
ScenarioLoad scenario_from_json(std::string_view json_text);
// The same from a JSON value already read, whose strings may hold any bytes (a scenario file's
// byte escapes), which JSON text cannot.
ScenarioLoad scenario_from_json_value(const nlohmann::json& value);

// "cancelled", "pending_cancel" or "silent" as the scenario file and the --fault switch spell them.
std::optional<CancelAnswer> cancel_answer_from_text(std::string_view text);

}  // namespace quillon::sim::tws
