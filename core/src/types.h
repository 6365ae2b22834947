// The normalized trading records both broker adapters produce: plain values, freely copied.
// Optional fields are std::optional (absent is distinct from empty or zero); raw broker JSON is kept as RawJson.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "raw_json.h"

namespace quillon {

struct OrderLeg {
    std::optional<std::string> instrument;
    std::optional<std::string> positionEffect;
    std::optional<double> price;
    std::optional<double> legRatio;
    std::optional<double> quantity;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<double> averagePrice;

    friend bool operator==(const OrderLeg&, const OrderLeg&) = default;
};

struct Order {
    std::optional<std::string> account;
    std::optional<std::string> orderId;
    std::optional<std::string> orderCode;
    std::optional<std::int64_t> version;
    std::optional<std::string> clientOrderId;
    std::optional<std::string> actionCode;
    std::optional<std::int64_t> legCount;
    std::optional<std::string> type;
    std::optional<std::string> instrument;
    std::optional<std::string> status;
    std::optional<bool> finalStatus;
    std::optional<std::string> side;
    std::optional<std::string> tif;
    std::optional<std::vector<OrderLeg>> legs;
    std::optional<std::string> issueTime;
    std::optional<std::string> transactionTime;
    std::optional<std::string> orderChainId;
    std::optional<double> quantity;
    std::optional<double> limitPrice;
    std::optional<double> averagePrice;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<std::string> timeInForce;
    std::optional<RawJson> instruments;
    std::optional<std::int64_t> createdTime;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::int64_t> lastFillTime;
    // What the broker says of the status: a web terminal's reason for rejecting the order.
    std::optional<std::string> statusDescription;
    // Set by the library, not read from a broker's document: the API client that placed the order
    // (TWS), and false when this connection may not cancel it (another client's order).
    std::optional<std::int64_t> clientId;
    std::optional<bool> cancellable;

    friend bool operator==(const Order&, const Order&) = default;
};

struct PositionKey {
    std::optional<std::string> instrumentId;
    std::optional<std::string> positionCode;

    friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

struct Position {
    std::optional<std::string> uid;
    std::optional<std::string> accountId;
    std::optional<PositionKey> positionKey;
    std::optional<double> quantity;
    std::optional<double> cost;
    std::optional<double> costBasis;
    std::optional<double> openCost;
    std::optional<double> marginRate;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::string> userLogin;
    std::optional<RawJson> takeProfit;
    std::optional<RawJson> stopLoss;
    std::optional<std::string> symbol;
    // The instrument's currency and contract multiplier (costBasis stays per unit: a TWS option's
    // average cost is divided by its multiplier).
    std::optional<std::string> currency;
    std::optional<double> multiplier;
    // Per-position figures, in `currency`, when the broker sends them (web terminal
    // POSITION_METRICS, TWS account updates).
    std::optional<double> openPl;
    std::optional<double> marketValue;
    std::optional<double> margin;

    friend bool operator==(const Position&, const Position&) = default;
};

struct Instrument {
    std::optional<std::string> id;
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> subtype;
    std::optional<std::string> currency;
    std::optional<std::int32_t> currencyPrecision;
    std::optional<std::int32_t> precision;
    std::optional<double> pipsSize;
    std::optional<double> quantityIncrement;
    std::optional<std::int32_t> quantityPrecision;
    std::optional<double> priceIncrement;
    std::optional<double> lotSize;
    std::optional<double> multiplier;
    std::optional<bool> open;
    std::optional<std::string> tradingHours;
    std::optional<std::map<std::string, std::string>> additionalFields;

    friend bool operator==(const Instrument&, const Instrument&) = default;
};

// Account figures; which account they belong to travels beside them in the event.
struct AccountMetrics {
    std::optional<double> availableFunds;
    std::optional<double> openPl;
    std::optional<double> equity;
    std::optional<double> initialMargin;
    std::optional<double> maintenanceMargin;
    std::optional<double> netLiquidation;
    std::optional<double> cashWithoutLoan;
    std::optional<double> stockBuyingPower;
    std::optional<double> settledFunds;
    std::optional<double> dayClosedPl;
    std::optional<double> dayNetPl;
    std::optional<double> dayOpenPl;
    std::optional<double> cashBalance;
    // Figures the broker sent under names not listed above, kept by their names.
    std::optional<std::map<std::string, double>> otherFigures;

    friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};

struct Account {
    std::string id;
    std::optional<std::string> accountCode;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;
    std::optional<bool> paperMoney;  // absent when the broker did not say

    // Only an account that says so is treated as paper; unknown counts as live.
    bool is_paper() const { return paperMoney.value_or(false); }

    friend bool operator==(const Account&, const Account&) = default;
};

// One market data update; an absent field carries no new value for that field.
struct PriceQuote {
    std::string symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> last;
    std::optional<std::int64_t> time;

    friend bool operator==(const PriceQuote&, const PriceQuote&) = default;
};

struct SymbolSuggest {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;

    friend bool operator==(const SymbolSuggest&, const SymbolSuggest&) = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

// The value name, e.g. "Quoted".
const char* to_string(ShortLocateStatus status);

// The offer made for a short-locate request: present as a whole or not at all.
struct ShortLocateQuote {
    std::string expiresAt;
    std::int64_t availableQuantity = 0;
    double rate = 0.0;
    double totalCost = 0.0;

    friend bool operator==(const ShortLocateQuote&, const ShortLocateQuote&) = default;
};

struct ShortLocateRequest {
    std::string id;
    std::string symbol;       // empty when unknown
    std::string destination;  // empty when unknown
    std::string createdAt;
    std::optional<ShortLocateQuote> quote;
    std::int64_t quantity = 0;
    ShortLocateStatus status = ShortLocateStatus::Pending;

    friend bool operator==(const ShortLocateRequest&, const ShortLocateRequest&) = default;
};

// One execution of an order. TWS reports an execution and its commission apart: a later record of
// the same execution_id fills in the fields the earlier one lacked.
struct Fill {
    std::string execution_id;
    std::optional<std::string> order_id;
    std::optional<std::string> account;
    std::optional<std::string> symbol;
    std::optional<std::string> side;  // "BUY" or "SELL"
    std::optional<double> quantity;
    std::optional<double> price;
    std::optional<double> commission;
    std::optional<std::string> commission_currency;
    std::optional<std::int64_t> time;  // epoch milliseconds

    friend bool operator==(const Fill&, const Fill&) = default;
};

// What became of the link to the broker. Lost: the broker or the library says data stopped
// (TWS 1100, a push channel gone or silent past its deadline). Restored: back with nothing missed
// (TWS 1102). RestoredDataLost: back, but market data must be asked for again (TWS 1101).
// Reconnecting / Reconnected: a front end connecting anew by itself.
enum class ConnectionState { Lost, Restored, RestoredDataLost, Reconnecting, Reconnected };

// "lost", "restored", "restored_data_lost", "reconnecting", "reconnected".
const char* to_string(ConnectionState state);

struct ConnectionNotice {
    ConnectionState state = ConnectionState::Lost;
    std::optional<std::int64_t> code;  // the broker's (TWS error code), when it sent one
    std::string text;                  // the broker's or the library's words

    friend bool operator==(const ConnectionNotice&, const ConnectionNotice&) = default;
};

// Epoch milliseconds as UTC text "%Y-%m-%dT%H:%M:%SZ", floored to the second
// (-1 gives 1969-12-31T23:59:59Z); empty text outside the calendar range.
std::string epoch_ms_to_iso(std::int64_t ms);

}  // namespace quillon
