// Where the fields of a client's placeOrder sit, for every order without combo legs at the server
// versions the simulator speaks, and the names under which the request log shows them. Constants
// and one lookup; the session reads orders with them, the request log names them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sim::tws::detail::place_order {

inline constexpr std::size_t kOrderId = 1;
inline constexpr std::size_t kConId = 2;
inline constexpr std::size_t kSymbol = 3;
inline constexpr std::size_t kSecType = 4;
inline constexpr std::size_t kLastTradeDate = 5;
inline constexpr std::size_t kStrike = 6;
inline constexpr std::size_t kRight = 7;
inline constexpr std::size_t kMultiplier = 8;
inline constexpr std::size_t kExchange = 9;
inline constexpr std::size_t kPrimaryExchange = 10;
inline constexpr std::size_t kCurrency = 11;
inline constexpr std::size_t kLocalSymbol = 12;
inline constexpr std::size_t kTradingClass = 13;
inline constexpr std::size_t kAction = 16;
inline constexpr std::size_t kTotalQuantity = 17;
inline constexpr std::size_t kOrderType = 18;
inline constexpr std::size_t kLmtPrice = 19;
inline constexpr std::size_t kAuxPrice = 20;
inline constexpr std::size_t kTif = 21;
inline constexpr std::size_t kAccount = 23;
inline constexpr std::size_t kOrderRef = 26;
inline constexpr std::size_t kParentId = 28;
inline constexpr std::size_t kOutsideRth = 33;

struct NamedField {
    std::string_view name;  // the TWS API's name of the field
    std::size_t index;
};

// The fields the request log shows by name, in wire order.
inline constexpr NamedField kLoggedFields[] = {
    {"orderId", kOrderId},
    {"conId", kConId},
    {"symbol", kSymbol},
    {"secType", kSecType},
    {"lastTradeDateOrContractMonth", kLastTradeDate},
    {"strike", kStrike},
    {"right", kRight},
    {"multiplier", kMultiplier},
    {"exchange", kExchange},
    {"primaryExchange", kPrimaryExchange},
    {"currency", kCurrency},
    {"localSymbol", kLocalSymbol},
    {"tradingClass", kTradingClass},
    {"action", kAction},
    {"totalQuantity", kTotalQuantity},
    {"orderType", kOrderType},
    {"lmtPrice", kLmtPrice},
    {"auxPrice", kAuxPrice},
    {"tif", kTif},
    {"account", kAccount},
    {"orderRef", kOrderRef},
    {"parentId", kParentId},
    {"outsideRth", kOutsideRth},
};

// The text of the named field in a placeOrder's fields, as received; empty when it is missing or
// the name is not one of kLoggedFields.
inline std::string field(const std::vector<std::string>& fields, std::string_view name) {
    for (const auto& f : kLoggedFields)
        if (f.name == name) return f.index < fields.size() ? fields[f.index] : std::string();
    return {};
}

}  // namespace quillon::sim::tws::detail::place_order
