// Shared pieces of the push channel tests: short timings, realistic envelopes, and a loopback
// simulator per test.
#pragma once

#include <chrono>
#include <string>

#include "dxtrade/push_handshake.h"
#include "dxtrade/push_server.h"

namespace quillon::dxtrade::testing {

using namespace std::chrono_literals;

// The product's timings shrunk so a test takes well under a second.
inline PushSettings fast_settings() {
    PushSettings s;
    s.handshake_read_timeout = 100ms;
    // Fifteen handshake reads of 100 ms fit into this window, so a single read that times out does
    // not use it up.
    s.accounts_window = 1500ms;
    s.snapshot_window = 300ms;
    s.stream_read_timeout = 100ms;
    // These two limits stay in seconds: they cap a connect or close that hangs, and a loopback
    // peer that answers at once never uses them up.
    s.connection.connect_timeout = 5s;
    s.connection.close_timeout = 1s;
    return s;
}

// The first id is a JSON number and the second a string, so a reader of this list has to take both
// forms. The current account is 1001, a paper account; 1002 is not one.
inline const std::string kAccountsEnvelope =
    R"({"type":"ACCOUNTS","accountId":null,"body":{"currentAccount":{"id":1001,"accountCode":"DEMO1","paperMoney":true,"currency":"USD"},)"
    R"("availableAccounts":[{"id":1001,"accountCode":"DEMO1","paperMoney":true,"currency":"USD"},{"id":"1002","accountCode":"LIVE2","paperMoney":false}]}})";

inline const std::string kMetricsEnvelope =
    R"({"type":"ACCOUNT_METRICS","accountId":"1001","body":{"allMetrics":{"equity":25000.5,"openPl":-12.25,"stockBuyingPower":50000}}})";

inline const std::string kPositionsEnvelope =
    R"({"type":"POSITIONS","accountId":"1001","body":[{"uid":"p1","accountId":"1001","positionKey":{"instrumentId":"77","positionCode":"PC1"},"quantity":10,"cost":1500.0,"symbol":"AAPL"}]})";

inline const std::string kOrdersEnvelope =
    R"({"type":"ORDERS","accountId":"1001","body":[{"orderId":"o1","orderChainId":"c1","quantity":-5,"limitPrice":190.5,"status":"WORKING","timeInForce":"DAY","instrument":"AAPL"}]})";

// The mark price is the midpoint: bid 189.95 and ask 190.05 give 190.000000, as std::to_string
// writes six decimals. The symbol goes in unescaped, so it must hold no quote or backslash.
inline std::string quote_envelope(const std::string& symbol, double bid, double ask) {
    return R"({"type":"QUOTE","body":[{"symbol":")" + symbol + R"(","bid":)" + std::to_string(bid) + R"(,"ask":)" +
           std::to_string(ask) + R"(,"markPrice":)" + std::to_string((bid + ask) / 2) + R"(,"date":1734000000000}]})";
}

}  // namespace quillon::dxtrade::testing
