// What the simulated DXtrade terminal's tests share: pushed envelopes taken apart, an order document
// as the adapter writes it, the quotes and increments the books trade at, and a book or terminal
// request built in one line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dxtrade/account_book.h"
#include "dxtrade/web_terminal.h"

namespace quillon::sim::dxtrade::book_testing {

using Json = nlohmann::json;
inline constexpr int64_t kNow = 1'700'000'000'000;

inline Json body_of(const std::string& envelope) { return Json::parse(envelope)["body"]; }

inline std::string type_of(const std::string& envelope) { return Json::parse(envelope)["type"]; }

inline std::vector<std::string> types_of(const std::vector<std::string>& envelopes) {
    std::vector<std::string> out;
    for (const auto& e : envelopes) out.push_back(type_of(e));
    return out;
}

// The body of a "<length>|<envelope>" push frame.
inline Json frame_body(const std::string& frame) { return body_of(frame.substr(frame.find('|') + 1)); }

inline Json order_doc(const std::string& symbol, double quantity, const std::string& type,
                      std::optional<double> limit = {}, const std::string& request_id = "gwt-uid-1234-t") {
    Json doc{{"accountId", "A1"},
             {"directExchange", false},
             {"legs", Json::array({Json{{"positionEffect", "OPENING"}, {"ratioQuantity", 1}, {"symbol", symbol}}})}};
    if (limit) doc["limitPrice"] = *limit;
    doc["orderSide"] = quantity < 0 ? "SELL" : "BUY";
    doc["orderType"] = type;
    doc["quantity"] = quantity;
    doc["requestId"] = request_id;
    doc["timeInForce"] = "GTC";
    return doc;
}

inline const std::vector<MarketQuote> kQuotes{{"AAPL", 189.95, 190.05, 0.01}, {"MSFT", 414.9, 415.1, 0.05}};
inline const PriceIncrements kIncrements{{"AAPL", 0.01}, {"MSFT", 0.05}};

inline AccountBook book_with(std::string positions_json,
                             std::string metrics_json = R"({"availableFunds":10000.0,"equity":10000.0})",
                             bool hedging = false) {
    WebAccount a;
    a.id = "A1";
    a.positions_json = std::move(positions_json);
    a.metrics_json = std::move(metrics_json);
    a.hedging = hedging;
    return AccountBook(a);
}

// A request as the push server hands it to the terminal.
inline SimHttpRequest http_request(std::string method, std::string path, std::string query = {},
                                   std::string body = {}) {
    SimHttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.query = std::move(query);
    r.target = r.query.empty() ? r.path : r.path + "?" + r.query;
    r.body = std::move(body);
    return r;
}

}  // namespace quillon::sim::dxtrade::book_testing
