// The TWS client's reader path on a busy session's byte stream at server version 176: frames cut
// off the stream (split_frames), then each payload decoded (decode_message) as the reader thread
// does. The stream is generated here, from a fixed seed, in the shapes TWS sends.
// Run without QUILLON_DEBUG.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "ibkr/tws/messages.h"
#include "ibkr/tws/wire.h"

namespace {

using namespace quillon::ibkr::tws;

constexpr int kServerVersion = 176;

constexpr const char* kTwsSymbols[] = {"AAPL", "MSFT", "NVDA", "AMZN", "GOOGL", "META", "TSLA", "AMD",
                                       "NFLX", "INTC", "SPY",  "QQQ",  "IWM",   "JPM",  "XOM",  "BRK B"};
constexpr const char* kAccounts[] = {"DU1234567", "DU7654321"};
constexpr const char* kSummaryTags[] = {"NetLiquidation", "TotalCashValue",  "BuyingPower",
                                        "AvailableFunds", "ExcessLiquidity", "AccountType"};
constexpr const char* kStatuses[] = {"PreSubmitted", "Submitted", "Filled", "Cancelled"};
constexpr const char* kUnset = "1.7976931348623157E308";

// One payload: each field followed by a NUL.
class Payload {
public:
    template <class... Fields>
    explicit Payload(const Fields&... fields) {
        (add(fields), ...);
    }
    Payload& add(std::string_view field) {
        text_.append(field);
        text_.push_back('\0');
        return *this;
    }
    Payload& add(int64_t n) { return add(std::string_view(std::to_string(n))); }
    Payload& add(int n) { return add(static_cast<int64_t>(n)); }
    Payload& add(const char* s) { return add(std::string_view(s)); }
    Payload& add(const std::string& s) { return add(std::string_view(s)); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::string price_text(double p) { return fmt::format("{:.2f}", p); }

// The openOrder of a plain STK LMT order as TWS sends it at 176 (136 fields; deltaNeutralOrderType
// "None", so the eight delta-neutral fields are present).
std::string open_order(int order_id, int64_t con_id, std::string_view symbol, std::string_view action, int quantity,
                       const std::string& lmt_price, std::string_view account, int64_t perm_id,
                       std::string_view status) {
    Payload p("5", order_id, con_id, symbol, "STK", "", "0", "?", "", "SMART", "USD", symbol, "NMS");
    p.add(action).add(quantity).add("LMT").add(lmt_price).add("0").add("GTC").add("").add(account).add("").add("0");
    p.add("").add("2001").add(perm_id);
    for (const char* f :
         {"0", "0", "0",    "",  "",  "", "",           "",  "",  "",  "",  "0",  "",  "",  "0", "",  "-1",
          "0", "",  "",     "",  "",  "", "2147483647", "0", "0", "0", "",  "3",  "0", "0", "",  "0", "0",
          "",  "0", "None", "",  "0", "", "",           "",  "",  "0", "0", "",   "0", "0", "",  "",  "",
          "",  "",  "0",    "0", "0", "", "",           "",  "",  "0", "",  "IB", "0", "0", "",  "0", "0"}) {
        p.add(f);
    }
    p.add(status);
    for (int i = 0; i < 9; ++i) p.add("");
    p.add(kUnset).add(kUnset).add(kUnset).add("").add("").add("0").add("0").add("0");
    for (const char* f : {"None", "", "", "", "", "", "", "0", "", "", "", "0", "1", "0", "0", "0", "0", "", "0"}) {
        p.add(f);
    }
    p.add("2147483647").add("").add("").add("").add("");
    return p.text();
}

// A busy session at server version 176: mostly market data, a steady share of account updates and
// now and then an order's life (openOrder, orderStatus, execDetails, commissionReport) and a notice.
std::string tws_stream(std::size_t frames) {
    std::mt19937 rng(176);
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> sym(0, std::size(kTwsSymbols) - 1);
    std::uniform_int_distribution<int> acct(0, std::size(kAccounts) - 1);
    std::uniform_real_distribution<double> price(5.0, 900.0);
    std::uniform_int_distribution<int> size(1, 5000);
    std::uniform_int_distribution<int> tick_type(0, 3);
    std::string out;
    int order_id = 100;
    int64_t perm_id = 1234567890;
    int exec = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        int k = kind(rng);
        int s = sym(rng);
        const char* symbol = kTwsSymbols[s];
        const int64_t con_id = 265598 + 1000 * s;
        const char* account = kAccounts[acct(rng)];
        const double px = price(rng);
        std::string payload;
        if (k < 30) {  // tickPrice: id, version, reqId, tickType (1 bid, 2 ask, 4 last, 9 close), price, size, attrMask
            static constexpr int kPriceTicks[] = {1, 2, 4, 9};
            payload = Payload("1", "6", 1000 + s, kPriceTicks[tick_type(rng)], price_text(px), size(rng), "0").text();
        } else if (k < 50) {  // tickSize: id, version, reqId, tickType (0 bid, 3 ask, 5 last, 8 volume), size
            static constexpr int kSizeTicks[] = {0, 3, 5, 8};
            payload = Payload("2", "6", 1000 + s, kSizeTicks[tick_type(rng)], size(rng)).text();
        } else if (k < 58) {  // orderStatus
            const int filled = size(rng) % 100;
            payload = Payload("3", order_id - (s % 5), kStatuses[s % 4], filled, 100 - filled, price_text(px), perm_id,
                              "0", price_text(px), "2001", "", "0")
                          .text();
        } else if (k < 62) {  // openOrder
            payload = open_order(order_id++, con_id, symbol, s % 2 ? "BUY" : "SELL", 100, price_text(px), account,
                                 ++perm_id, kStatuses[s % 2]);
        } else if (k < 68) {  // portfolioValue (7), version 8
            const int qty = size(rng) - 2500;
            payload = Payload("7", "8", con_id, symbol, "STK", "", "0", "", "", "NASDAQ", "USD", symbol, "NMS", qty,
                              price_text(px), price_text(px * qty), price_text(px * 0.97), price_text(px * qty * 0.03),
                              "0", account)
                          .text();
        } else if (k < 73) {  // position (61), version 3
            payload = Payload("61", "3", account, con_id, symbol, "STK", "", "0", "", "", "NASDAQ", "USD", symbol,
                              "NMS", size(rng) - 2500, fmt::format("{:.4f}", px))
                          .text();
        } else if (k < 80) {  // accountValue (6), version 2: key, value, currency, account
            payload = Payload("6", "2", kSummaryTags[s % 5], price_text(px * 1000), "USD", account).text();
        } else if (k < 85) {  // accountSummary (63)
            const char* tag = kSummaryTags[s % 6];
            bool text_tag = s % 6 == 5;
            payload = Payload("63", "1", 9001, account, tag, text_tag ? "INDIVIDUAL" : price_text(px * 1000),
                              text_tag ? "" : "USD")
                          .text();
        } else if (k < 89) {  // execDetails (11), no version field
            ++exec;
            payload = Payload("11", "-1", order_id - 1, con_id, symbol, "STK", "", "0", "", "", "ISLAND", "USD", symbol,
                              "NMS", fmt::format("0000e0d5.6576f{:03x}.01.01", exec % 4096),
                              "20260115 10:31:07 US/Eastern", account, "ISLAND", s % 2 ? "BOT" : "SLD", "100",
                              price_text(px), perm_id, "2001", "0", "100", price_text(px), "", "", "", "", "1")
                          .text();
        } else if (k < 92) {  // commissionReport (59)
            payload = Payload("59", "1", fmt::format("0000e0d5.6576f{:03x}.01.01", exec % 4096), "1.0", "USD", kUnset,
                              kUnset, "")
                          .text();
        } else if (k < 98) {  // pnl (94)
            payload = Payload("94", 9100, price_text(px - 450), price_text(px * 3), k == 97 ? kUnset : "0.0").text();
        } else {  // errMsg (4): a market data farm notice or an order warning
            payload = k == 98 ? Payload("4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", "").text()
                              : Payload("4", "2", order_id - 1, "399",
                                        "Order Message:\\nBUY 100 " + std::string(symbol) +
                                            " NASDAQ.NMS\\nWarning: your order will not be placed at the exchange "
                                            "until 2026-01-15 09:30:00 US/Eastern",
                                        "")
                                    .text();
        }
        out += frame(payload);
    }
    return out;
}

const std::string& stream() {
    static const std::string bytes = tws_stream(20000);
    return bytes;
}

// What the reader thread does with a read: cut the frames, decode each one. Returns the number of
// frames, or 0 when the stream does not decode whole. Kept out of line so that a profiler can
// count this alone (callgrind --toggle-collect='*decode_all*').
[[gnu::noinline]] std::size_t decode_all(std::string_view bytes) {
    FrameSplit split = split_frames(bytes);
    if (split.consumed != bytes.size() || split.error) return 0;
    for (std::string_view payload : split.payloads) {
        auto message = decode_message(kServerVersion, payload);
        if (!message) return 0;
        benchmark::DoNotOptimize(message);
    }
    return split.payloads.size();
}

void BM_TwsSplitDecode(benchmark::State& state) {
    const std::string& bytes = stream();
    std::size_t frames = 0;
    for (auto _ : state) {
        frames = decode_all(bytes);
        if (frames == 0) state.SkipWithError("the stream does not decode whole");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * static_cast<int64_t>(frames)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * static_cast<int64_t>(bytes.size())));
}
BENCHMARK(BM_TwsSplitDecode)->Unit(benchmark::kMillisecond);

// Cutting the frames alone.
void BM_TwsSplitFrames(benchmark::State& state) {
    const std::string& bytes = stream();
    std::size_t frames = 0;
    for (auto _ : state) {
        FrameSplit split = split_frames(bytes);
        benchmark::DoNotOptimize(split);
        frames = split.payloads.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * static_cast<int64_t>(frames)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * static_cast<int64_t>(bytes.size())));
}
BENCHMARK(BM_TwsSplitFrames)->Unit(benchmark::kMicrosecond);

}  // namespace
