// The executions TWS reports as Fill records: an execDetails and its commissionReport are two
// records of the same execution, merged by execution id. Pure functions and a plain value; the
// thread that owns a FillBook is its only user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws/executions.h"
#include "types.h"

namespace quillon::ibkr {

// An execution time as TWS writes it, in epoch milliseconds: "yyyyMMdd HH:mm:ss <zone>" for the zones
// listed in fills.cpp (UTC, the US and European zones TWS users pick, a few in Asia), and
// "yyyyMMdd-HH:mm:ss" (UTC). None for anything else, among it "yyyyMMdd  HH:mm:ss" (TWS's local time,
// zone unknown): a time is never guessed.
std::optional<std::int64_t> execution_time_ms(std::string_view text);

// execution_id, order_id (the order id as text, or the permanent id for an order entered in TWS,
// as order_from_ibkr names orders), account, symbol (display_symbol), side BUY (BOT) or SELL,
// quantity, price, time; no commission.
Fill fill_from_execution(const tws::Execution& execution);
// execution_id, commission and its currency only (none when TWS sent no figure).
Fill fill_from_commission(const tws::CommissionReport& report);

class FillBook {
public:
    // Merges `fill` into the record of its execution id (a field the new record has replaces the
    // old one) and returns the merged record when that changed it. A commission report of an
    // execution not seen yet is kept until its execution comes; none is returned then, since its
    // account is not known. A record told again (the same execution pushed and in an answer to
    // reqExecutions) changes nothing and returns none.
    std::optional<Fill> add(const Fill& fill);
    // The executions with an account, in the order they were first reported.
    std::vector<Fill> of_account(std::string_view account) const;

private:
    std::vector<Fill> fills_;
};

}  // namespace quillon::ibkr
