// The four report texts of quillon-cli, built only from the state that connect delivered.
// Pure functions: each returns the whole standard-output text of its subcommand.
#pragma once

#include <string>

#include "record_figures.h"
#include "state.h"

namespace quillon::cli {

// An optional text as printed in reports: the text, or "?" when absent.
const std::string& text_or_unknown(const std::optional<std::string>& value);

std::string status_report(const AppState& state);
std::string positions_report(const AppState& state);
std::string orders_report(const AppState& state);
std::string accounts_report(const AppState& state);

}  // namespace quillon::cli
