// The report texts of quillon-cli, built only from the state that connect delivered.
// Pure functions: each returns the whole standard-output text of its subcommand. Every broker
// text in them is shown through shown_text, and table columns are measured in terminal cells.
#pragma once

#include <string>

#include "record_figures.h"
#include "shown_text.h"
#include "state.h"

namespace quillon::cli {

// An optional broker text as a report shows it: shown_text of it, or "?" when absent.
std::string shown_or_unknown(const std::optional<std::string>& value, std::size_t max_cells = kShownNameCells);

std::string status_report(const AppState& state);
std::string positions_report(const AppState& state);
std::string orders_report(const AppState& state);
// With `all`, the session's finished orders follow in a table of their own (final status, filled
// size, average price).
std::string orders_report(const AppState& state, bool all);
// Today's executions of the current account: time (UTC), symbol, side, size, price, commission,
// order and execution id; "No fills today." when there are none.
std::string fills_report(const AppState& state);
std::string accounts_report(const AppState& state);

}  // namespace quillon::cli
