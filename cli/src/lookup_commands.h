// The lookups of quillon-cli (search, info, quote) and the short-locate commands (request, accept,
// decline; they ask for confirmation like orders and follow the request's updates on the stream).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_context.h"
#include "trading_commands.h"

namespace quillon::cli {

// The one text for a quote asked of TWS.
inline constexpr const char* kQuoteNotSupportedIbkr =
    "quote is not supported for ibkr: the TWS adapter has no market data";

// How long quote waits for the first quote when no --for is given.
inline constexpr int kFirstQuoteWaitSeconds = 10;

int run_search(front::CommandContext& ctx, const std::string& text);
int run_info(front::CommandContext& ctx, const std::string& symbol);
int run_quote(front::CommandContext& ctx, const std::string& symbol, std::optional<double> for_seconds);

struct LocateRequest {
    enum class Action { Request, Accept, Decline };
    Action action = Action::Request;
    std::string symbol;         // request
    std::int64_t quantity = 0;  // request
    std::string locate_id;      // accept, decline
    double for_seconds = 30;    // how long updates are followed
};

int run_locate(front::CommandContext& ctx, const LocateRequest& request, const SendFlags& flags);

}  // namespace quillon::cli
