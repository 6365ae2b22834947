// Readers of the push-body records over parsed simdjson values; private to the adapter's .cpp files.
// A record is a JSON object (unknown keys ignored, repeated keys an error) or an array of all its fields.
#pragma once

#include <string>
#include <vector>

#include "dxtrade/records.h"
#include "internal/json_reader.h"
#include "result.h"

namespace quillon::dxtrade::detail {

using json::Element;

Result<DxTradeAccount> read_account(Element value);
Result<AccountsBody> read_accounts_body(Element value);
// Read tolerantly, as the terminal's own clients do: a figure given as text is read as its number,
// a figure under another name is kept in otherFigures, and a figure that is neither a number nor
// such a text is left out (a "[ws]" debug line names it) while the others are read.
Result<AccountMetricsBody> read_account_metrics_body(Element value);
// The elements of a POSITION_METRICS body that name a position code (others are left out), figures
// read tolerantly as above.
Result<std::vector<PositionFigures>> read_position_metrics_body(Element value);
// The ORDER entries of a MESSAGE body's trade log; other entries are left out.
Result<std::vector<OrderNote>> read_message_body(Element value);
Result<ShortLocateDestinationsBody> read_destinations_body(Element value);
// Fill a default-constructed record in place (the lists' element type).
Result<void> read_quote_into(Element value, QuoteWire& out);
Result<void> read_trade_into(Element value, TradeWire& out);
Result<SummaryWire> read_summary(Element value);
Result<ShortLocateUpdateBody> read_short_locate_body(Element value);

}  // namespace quillon::dxtrade::detail
