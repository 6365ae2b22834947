// GoogleTest printers for Error, Result and the records of types.h, so a failing EXPECT_EQ or
// EXPECT_THAT shows kinds, texts and fields instead of object bytes. Absent optional fields are
// left out; a present one prints its value, "" for an empty text.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "error.h"
#include "order_outcome.h"
#include "result.h"
#include "types.h"

namespace quillon {
namespace test_support {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// kind added later. Each result is a string literal, so callers may keep the pointer.
inline const char* kind_name(Error::Kind kind) {
    switch (kind) {
        case Error::Kind::Config: return "Config";
        case Error::Kind::Login: return "Login";
        case Error::Kind::Http: return "Http";
        case Error::Kind::WebSocket: return "WebSocket";
        case Error::Kind::Json: return "Json";
        case Error::Kind::Io: return "Io";
        case Error::Kind::LiveAccountGuard: return "LiveAccountGuard";
    }
    // Reached when the value matches no case above. Returning text rather than null keeps
    // describe() valid, since it builds a std::string from this pointer.
    return "?";
}

// "Config error \"message\"", the form the matchers explain a failure with.
inline std::string describe(const Error& error) {
    // PrintToString adds the quotes and escapes special characters, so a line break inside the
    // message stays visible as \n. Kind Http with the message timeout gives: Http error "timeout".
    return std::string(kind_name(error.kind())) + " error " + ::testing::PrintToString(error.message());
}

// Writes "Name{field: value, ...}" one field at a time, leaving out absent optionals.
class FieldPrinter {
public:
    // Writes the type name and opening brace at once; the matching brace comes from the
    // destructor. The printer is meant to live as a temporary in one statement, which ends the
    // record at the semicolon. The stream must outlive it.
    FieldPrinter(std::ostream* os, const char* type) : os_(os) { *os_ << type << "{"; }
    ~FieldPrinter() { *os_ << "}"; }
    // A copy would run the destructor a second time and write a second closing brace.
    FieldPrinter(const FieldPrinter&) = delete;
    FieldPrinter& operator=(const FieldPrinter&) = delete;

    // Takes a field that is always shown. Returning *this lets the calls chain, and the fields
    // appear in call order.
    template <class T>
    FieldPrinter& operator()(const char* name, const T& value) {
        *os_ << (first_ ? "" : ", ") << name << ": ";
        // Cleared only when a field is really written. If the first field is absent, the second
        // one still starts without a comma: Name{b: 2}, not Name{, b: 2}.
        first_ = false;
        print_value(value);
        return *this;
    }
    // Overload resolution prefers this more specialised form for optionals. An absent value writes
    // nothing and leaves first_ alone; a present one is unwrapped and passed to the call operator
    // again.
    template <class T>
    FieldPrinter& operator()(const char* name, const std::optional<T>& value) {
        if (value) (*this)(name, *value);
        return *this;
    }

private:
    // PrintToString looks up PrintTo for the value's own type, so a record held inside another
    // prints through its own overload below, also when it is an element of a container.
    template <class T>
    void print_value(const T& value) {
        // Raw broker JSON prints as its text, not as an object of our own.
        if constexpr (std::is_same_v<T, RawJson>) {
            *os_ << value.text();
        } else {
            *os_ << ::testing::PrintToString(value);
        }
    }

    // Borrowed from the caller, not owned.
    std::ostream* os_;
    bool first_ = true;
};

}  // namespace test_support

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads sit in namespace
// quillon with the types rather than in test_support.
inline void PrintTo(const Error& error, std::ostream* os) {
    *os << test_support::describe(error);
    // The two paper fields are added for this kind alone; other errors print just their kind and
    // message.
    if (error.kind() == Error::Kind::LiveAccountGuard) {
        *os << " paper_money: " << ::testing::PrintToString(error.paper_money())
            << " paper_accounts: " << ::testing::PrintToString(error.paper_accounts());
    }
}

// Covers both Result<T> and Result<void>. The void test is made at compile time, because
// dereferencing a Result<void> to print a value would not work.
template <class T>
void PrintTo(const Result<T>& result, std::ostream* os) {
    // Checked first, since the last branch dereferences the result and needs a value to be there.
    if (!result.has_value()) {
        *os << "Result holding " << ::testing::PrintToString(result.error());
    } else if constexpr (std::is_void_v<T>) {
        *os << "Result holding success";
    } else {
        *os << "Result holding " << ::testing::PrintToString(*result);
    }
}

inline void PrintTo(const OrderLeg& v, std::ostream* os) {
    test_support::FieldPrinter(os, "OrderLeg")("instrument", v.instrument)("positionEffect", v.positionEffect)(
        "price", v.price)("legRatio", v.legRatio)("quantity", v.quantity)("filledQuantity", v.filledQuantity)(
        "remainingQuantity", v.remainingQuantity)("averagePrice", v.averagePrice);
}

inline void PrintTo(const Order& v, std::ostream* os) {
    test_support::FieldPrinter(os, "Order")("account", v.account)("orderId", v.orderId)("orderCode", v.orderCode)(
        "version", v.version)("clientOrderId", v.clientOrderId)("actionCode", v.actionCode)("legCount", v.legCount)(
        "type", v.type)("instrument", v.instrument)("status", v.status)("finalStatus", v.finalStatus)("side", v.side)(
        "tif", v.tif)("legs", v.legs)("issueTime", v.issueTime)("transactionTime", v.transactionTime)(
        "orderChainId", v.orderChainId)("quantity", v.quantity)("limitPrice", v.limitPrice)(
        "averagePrice", v.averagePrice)("filledQuantity", v.filledQuantity)("remainingQuantity", v.remainingQuantity)(
        "timeInForce", v.timeInForce)("instruments", v.instruments)("createdTime", v.createdTime)(
        "modifiedTime", v.modifiedTime)("lastFillTime", v.lastFillTime)("statusDescription", v.statusDescription)(
        "clientId", v.clientId)("cancellable", v.cancellable);
}

// Written without FieldPrinter: the outcome word comes first with no field name, spaces separate
// the fields instead of commas, and no field is skipped when empty.
inline void PrintTo(const OrderOutcome& v, std::ostream* os) {
    *os << "OrderOutcome{" << outcome_word(v.kind) << " order_id: " << ::testing::PrintToString(v.order_id)
        << " status: " << ::testing::PrintToString(v.status)
        << " broker_text: " << ::testing::PrintToString(v.broker_text)
        << " warnings: " << ::testing::PrintToString(v.warnings) << " sent: " << ::testing::PrintToString(v.sent)
        << "}";
}

// With no instrument id, as position_close builds it by default, a key with code P1 prints as
// PositionKey{positionCode: "P1"}.
inline void PrintTo(const PositionKey& v, std::ostream* os) {
    test_support::FieldPrinter(os, "PositionKey")("instrumentId", v.instrumentId)("positionCode", v.positionCode);
}

// The key prints nested through the PositionKey overload, braces included.
inline void PrintTo(const Position& v, std::ostream* os) {
    test_support::FieldPrinter(os, "Position")("uid", v.uid)("accountId", v.accountId)("positionKey", v.positionKey)(
        "quantity", v.quantity)("cost", v.cost)("costBasis", v.costBasis)("openCost", v.openCost)(
        "marginRate", v.marginRate)("time", v.time)("modifiedTime", v.modifiedTime)("userLogin", v.userLogin)(
        "takeProfit", v.takeProfit)("stopLoss", v.stopLoss)("symbol", v.symbol);
}

inline void PrintTo(const Instrument& v, std::ostream* os) {
    test_support::FieldPrinter(os, "Instrument")("id", v.id)("symbol", v.symbol)("description", v.description)(
        "type", v.type)("subtype", v.subtype)("currency", v.currency)("currencyPrecision", v.currencyPrecision)(
        "precision", v.precision)("pipsSize", v.pipsSize)("quantityIncrement", v.quantityIncrement)(
        "quantityPrecision", v.quantityPrecision)("priceIncrement", v.priceIncrement)("lotSize", v.lotSize)(
        "multiplier", v.multiplier)("open", v.open)("tradingHours", v.tradingHours)("additionalFields",
                                                                                    v.additionalFields);
}

inline void PrintTo(const AccountMetrics& v, std::ostream* os) {
    test_support::FieldPrinter(os, "AccountMetrics")("availableFunds", v.availableFunds)("openPl", v.openPl)(
        "equity", v.equity)("initialMargin", v.initialMargin)("maintenanceMargin", v.maintenanceMargin)(
        "netLiquidation", v.netLiquidation)("cashWithoutLoan", v.cashWithoutLoan)(
        "stockBuyingPower", v.stockBuyingPower)("settledFunds", v.settledFunds)("dayClosedPl", v.dayClosedPl)(
        "dayNetPl", v.dayNetPl)("dayOpenPl", v.dayOpenPl);
}

inline void PrintTo(const Account& v, std::ostream* os) {
    test_support::FieldPrinter(os, "Account")("id", v.id)("accountCode", v.accountCode)("cashType", v.cashType)(
        "tradeAssetTypes", v.tradeAssetTypes)("currency", v.currency)("paperMoney", v.paperMoney);
}

inline void PrintTo(const PriceQuote& v, std::ostream* os) {
    test_support::FieldPrinter(os, "PriceQuote")("symbol", v.symbol)("bid", v.bid)("ask", v.ask)("last", v.last)(
        "time", v.time);
}

inline void PrintTo(const SymbolSuggest& v, std::ostream* os) {
    test_support::FieldPrinter(os, "SymbolSuggest")("id", v.id)("name", v.name)("description", v.description)("type",
                                                                                                              v.type);
}

// Prints the status as its word. Records with a field of this enum reach it through print_value.
inline void PrintTo(ShortLocateStatus status, std::ostream* os) { *os << to_string(status); }

inline void PrintTo(const ShortLocateQuote& v, std::ostream* os) {
    test_support::FieldPrinter(os, "ShortLocateQuote")("expiresAt", v.expiresAt)(
        "availableQuantity", v.availableQuantity)("rate", v.rate)("totalCost", v.totalCost);
}

inline void PrintTo(const ShortLocateRequest& v, std::ostream* os) {
    test_support::FieldPrinter(os, "ShortLocateRequest")("id", v.id)("symbol", v.symbol)("destination", v.destination)(
        "createdAt", v.createdAt)("quote", v.quote)("quantity", v.quantity)("status", v.status);
}

}  // namespace quillon
