// The records the DXtrade push channel carries in its message bodies, as the server spells them.
// Plain values read from JSON objects (or arrays of all field values in order) by the decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../types.h"  // the shared records (this folder has its own types.h)
#include "internal/json_text.h"

namespace quillon::dxtrade {

// One account as the server announces it. `id` may be any JSON value (the server sends numbers).
struct DxTradeAccount {
    Json id;  // required key; null allowed
    std::optional<std::string> accountCode;
    std::optional<bool> paperMoney;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;

    // The shared account record: id as text (value_to_string), every other field unchanged.
    Account into_normalized() &&;

    friend bool operator==(const DxTradeAccount&, const DxTradeAccount&) = default;
};

// Body of "ACCOUNTS".
struct AccountsBody {
    std::optional<DxTradeAccount> currentAccount;
    std::vector<DxTradeAccount> availableAccounts;  // missing key gives empty; null is an error
};

// Body of "ACCOUNT_METRICS".
struct AccountMetricsBody {
    std::optional<AccountMetrics> allMetrics;
};

// One element of a "POSITION_METRICS" body: the figures of one position, named by its code.
struct PositionFigures {
    std::string position_code;
    std::optional<double> openPl;
    std::optional<double> marketValue;
    std::optional<double> margin;
    friend bool operator==(const PositionFigures&, const PositionFigures&) = default;
};

// What a trade-log entry of a "MESSAGE" body says of one order: its status and, for a rejection,
// the terminal's reason ("{key}", or "{key}: {parameters, ...}").
struct OrderNote {
    std::string order_id;  // the entry's orderKey
    std::optional<std::string> status;
    std::optional<std::string> reason;
    friend bool operator==(const OrderNote&, const OrderNote&) = default;
};

// Body of "SHORT_LOCATE_DESTINATIONS".
struct ShortLocateDestinationsBody {
    std::vector<std::string> destinationCodes;  // missing key gives empty; null is an error
};

// One element of a "QUOTE" body.
struct QuoteWire {
    std::optional<std::string> symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> markPrice;
    std::optional<std::int64_t> date;  // epoch milliseconds
};

// One element of a "TRADE" body.
struct TradeWire {
    std::optional<std::string> symbol;
    std::optional<double> last;
    std::optional<std::int64_t> volume;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> time;  // epoch milliseconds
    std::optional<std::int64_t> lastDirection;
};

// One element of a "SUMMARY" body (decoded for validation, otherwise unused).
struct SummaryWire {
    std::optional<std::string> symbol;
    std::optional<double> dayHigh;
    std::optional<double> dayLow;
    std::optional<double> dayOpen;
    std::optional<double> dayClosePrice;
    std::optional<double> prevDayClose;
    std::optional<std::int64_t> openInterest;
    std::optional<std::int64_t> quantity;
};

// Body of "SHORT_LOCATE_UPDATE", "SHORT_LOCATE_QUOTE", "SHORT_LOCATE_STATUS" and "SHORT_LOCATE_REQUEST".
struct ShortLocateUpdateBody {
    std::optional<std::string> id;
    std::optional<std::string> requestId;
    std::optional<std::string> symbol;
    std::optional<std::int64_t> requestedQuantity;
    std::optional<std::int64_t> quantity;
    std::optional<std::string> destination;
    std::optional<std::string> status;
    std::optional<std::int64_t> availableQuantity;
    std::optional<double> rate;
    std::optional<double> ratePerShare;
    std::optional<double> totalCost;
    std::optional<std::string> expiresAt;
    std::optional<std::int64_t> expirationTime;  // epoch milliseconds
    std::optional<std::int64_t> createdTime;     // epoch milliseconds
    std::optional<std::string> message;          // read, not used
};

}  // namespace quillon::dxtrade
