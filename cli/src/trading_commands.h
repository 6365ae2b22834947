// The order commands of quillon-cli: buy, sell, cancel and close, with their safety steps in a fixed
// order (the account is found, a live one needs --live, a dry run prints the request and sends
// nothing, the user confirms unless --yes) and the request sent exactly once.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "command_context.h"
#include "output.h"

namespace quillon::cli {

// The safety switches every command that sends something to the broker takes.
struct SendFlags {
    bool yes = false;      // confirmed on the command line: no question
    bool dry_run = false;  // print the request, send nothing
    bool live = false;     // trading on a live account is meant
};

// What the user asked for, already checked for shape (positive finite numbers, a known TIF).
struct TradeRequest {
    enum class Kind { Buy, Sell, Close, Cancel };
    Kind kind = Kind::Buy;
    std::string symbol;   // buy, sell, close
    double quantity = 0;  // buy, sell
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    std::optional<std::string> time_in_force;  // none: the broker's default for the order type
    std::optional<std::string> exchange;       // buy, sell: narrow the symbol to one listing
    std::optional<std::string> currency;
    std::string order_id;  // cancel
};

// The text refusing a stop order, which no broker's order entry can carry.
inline constexpr const char* kStopRefused =
    "stop orders cannot be placed: the order entry sends no stop price (nothing was sent)";

// How long an order command waits, after a web terminal accepted an order, for the order's first
// settled status on the push channel (the terminal rejects orders there, not in its answer).
inline constexpr std::chrono::milliseconds kOrderOutcomeWait{5000};

int run_trade(front::CommandContext& ctx, const TradeRequest& request, const SendFlags& flags,
              std::chrono::milliseconds outcome_wait = kOrderOutcomeWait);

// The last step before anything is sent: --yes passes; a terminal on standard input and error
// asks `question` and takes "y" or "yes" (any case); everything else refuses with a line on
// standard error. kExitDone when confirmed, else kExitNotConfirmed.
int confirm_sending(const std::string& question, const SendFlags& flags, std::ostream& err);

// The account a sending command acts on: the connection's current one; none (said on `err`,
// nothing was sent) when the connection has none.
const Account* account_to_send_on(const BrokerSession& session, std::ostream& err);

// "ACCOUNT is a LIVE account: add --live ..." for a live account without --live (kExitNotConfirmed);
// kExitDone otherwise.
int check_live(const Account& account, const SendFlags& flags, std::ostream& err);

}  // namespace quillon::cli
