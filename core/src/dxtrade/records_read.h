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
Result<AccountMetricsBody> read_account_metrics_body(Element value);
Result<ShortLocateDestinationsBody> read_destinations_body(Element value);
// Fill a default-constructed record in place (the lists' element type).
Result<void> read_quote_into(Element value, QuoteWire& out);
Result<void> read_trade_into(Element value, TradeWire& out);
Result<SummaryWire> read_summary(Element value);
Result<ShortLocateUpdateBody> read_short_locate_body(Element value);

}  // namespace quillon::dxtrade::detail
