// Decoding of DXtrade push messages: one frame part's JSON text -> WsEnvelope -> DxTradeMessage.
// Pure functions, no state beyond the process-wide debug switch; safe to call from any thread.
// Decoding never fails: a body that cannot be decoded becomes DxTradeMessage::Unhandled.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../types.h"  // the shared records (this file shares their header's name)
#include "dxtrade/message.h"
#include "dxtrade/records.h"
#include "internal/json_text.h"
#include "result.h"

namespace quillon::dxtrade {

// One push message: its type, the account it concerns and a type-dependent body.
struct WsEnvelope {
    std::string msg_type;
    Json account_id;  // null when the key is missing
    Json body;        // null when the key is missing
    // The part's text, kept by parse_envelope: the body is decoded from it, since the raw value cannot
    // show a key given twice (which fails a body). Empty for envelopes built by hand; clear it when
    // changing `body`.
    std::string source;

    // Decodes the body by the type and normalizes it into the shared records. Writes the "[ws]"
    // raw-body and failure lines while debug lines are on (QUILLON_DEBUG). Never fails.
    DxTradeMessage into_message() &&;

    // Compares type, account id and body (not `source`).
    friend bool operator==(const WsEnvelope& a, const WsEnvelope& b) {
        return a.msg_type == b.msg_type && a.account_id == b.account_id && a.body == b.body;
    }
};

// Reads one frame part (a whole JSON object, white space around it allowed) as an envelope.
// Error::Json with the JSON reader's text when the part is not JSON, not an object, has no string "type",
// or repeats a key.
Result<WsEnvelope> parse_envelope(std::string_view text);

// The transport's fast path: parse_envelope followed by into_message, decoding the body straight from
// the parsed text (the raw body is only kept when the message ends Unhandled). Same results and the
// same debug lines as the two steps, and additionally, between them, the frame parser's line
// "[ws] Got message type={} accountId={}". On error nothing is written: the caller reports it.
Result<DxTradeMessage> decode_envelope(std::string_view text);

// null -> empty; number -> shortest decimal text; string -> itself; other values -> compact JSON text.
std::string value_to_string(const Json& value);

// Completes a decoded order in place: account, instrument (smallest key of `instruments`), side from the
// quantity sign, tif from timeInForce, issueTime / transactionTime from the epoch times. Only absent
// fields are filled.
void normalize_order(Order& order, std::string_view account_id);

// The price record of one quote or trade element; absent without a symbol (such elements are dropped).
std::optional<PriceQuote> to_price(QuoteWire&& quote);
std::optional<PriceQuote> to_price(TradeWire&& trade);

// The status table of short-locate texts (exact match); anything else, and absent, is Pending.
ShortLocateStatus short_locate_status(const std::optional<std::string>& status);

// A short-locate body as a request; absent when it has neither "id" nor "requestId".
// `now` supplies createdAt when "createdTime" is absent.
std::optional<ShortLocateRequest> to_short_locate_request(
    ShortLocateUpdateBody body, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace quillon::dxtrade
