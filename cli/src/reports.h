// The four report texts of quillon-cli, built only from the state that connect delivered.
// Pure functions: each returns the whole standard-output text of its subcommand.
#pragma once

#include <string>

#include "state.h"

namespace quillon::cli {

// An optional text as printed in reports: the text, or "?" when absent.
const std::string& text_or_unknown(const std::optional<std::string>& value);

// The figures the reports derive where the two brokers fill different fields; the JSON documents
// show the same ones.
// A position's symbol: its own, else its key's position code.
std::optional<std::string> position_symbol(const Position& position);
// An order's first leg, where the broker gives legs (DXtrade); null for orders without (TWS).
const OrderLeg* first_leg(const Order& order);
// An order's size and price: the first leg's where there is one, else the order's own quantity
// and limit price.
std::optional<double> order_quantity(const Order& order);
std::optional<double> order_price(const Order& order);
// An order's side: its own, else from the sign of its size (the web terminal signs a sell's size
// negative); none when neither tells.
std::optional<std::string> order_side(const Order& order);

std::string status_report(const AppState& state);
std::string positions_report(const AppState& state);
std::string orders_report(const AppState& state);
std::string accounts_report(const AppState& state);

}  // namespace quillon::cli
