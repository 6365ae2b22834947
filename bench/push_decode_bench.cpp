// The push channel's hot path on a quote-heavy capture: Atmosphere frame parsing, envelope decoding
// and applying to an AppState, beside simdjson's raw parse of the same JSON bytes.
// Run without QUILLON_DEBUG (its lines would dominate).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>

#include "dxtrade/push_handshake.h"
#include "dxtrade/web/atmosphere.h"
#include "state.h"

namespace {

// Entries are picked by index with equal chance; the distributions take their upper bound from the
// array's size, so symbols can be added here alone.
constexpr const char* kSymbols[] = {"AAPL", "MSFT", "NVDA", "AMZN", "GOOGL", "META",   "TSLA",   "AMD",
                                    "NFLX", "INTC", "SPY",  "QQQ",  "IWM",   "EURUSD", "GBPUSD", "USDJPY"};

// Puts the byte length and a bar before the message: the 7 bytes `{"a":1}` become `7|{"a":1}`. The
// length must be taken from the finished JSON.
std::string tracked(const std::string& json) { return fmt::format("{}|{}", json.size(), json); }

// A capture as the web terminal sends it during a busy session: mostly quote frames of one to four
// symbols, some trades, and now and then metrics, positions and orders of the current account.
// Without `account_lists` the position and order frames are replaced by quotes.
std::vector<std::string> capture(std::size_t frames, bool account_lists) {
    // A fixed seed repeats the same capture on every run of one build, so timings can be compared.
    // Another standard library or compiler may give other frames: distribution algorithms are not
    // standardized, and neither is the order in which the random draws inside one format call are
    // evaluated.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> price(10.0, 500.0);
    // Both bounds are inclusive, hence the size minus one.
    std::uniform_int_distribution<int> symbol(0, std::size(kSymbols) - 1);
    // A draw from 0 to 99 reads as a percentage. The thresholds below give 80 % quotes, 12 %
    // trades, 4 % metrics, 2 % positions and 2 % orders.
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> count(1, 4);
    std::int64_t time = 1734000000000;
    std::vector<std::string> out;
    out.reserve(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Time moves forward by the same step for every frame, and the entries of one quote frame
        // share it.
        time += 37;
        int k = kind(rng);
        // Sends the positions and orders range to the quote branch, which raises quotes to 84 %.
        // The frame count stays the same, so the two mixes remain comparable per frame.
        if (!account_lists && k >= 96) k = 0;
        std::string json;
        if (k < 80) {
            std::string body;
            // The count is drawn once, when the loop starts, giving one to four entries.
            for (int n = count(rng); n > 0; --n) {
                // Held in a variable because ask and mark derive from it: a bid of 100.00 gives an
                // ask of 100.02 and a mark of 100.010.
                double bid = price(rng);
                if (!body.empty()) body += ',';
                body += fmt::format(
                    R"({{"symbol":"{}","bid":{:.2f},"ask":{:.2f},"markPrice":{:.3f},"date":{},"bidSize":{},"askSize":{}}})",
                    kSymbols[symbol(rng)], bid, bid + 0.02, bid + 0.01, time, 100 * count(rng), 100 * count(rng));
            }
            json = fmt::format(R"({{"type":"QUOTE","accountId":null,"body":[{}]}})", body);
        } else if (k < 92) {
            // The volume grows with the frame index, so later trades never repeat an earlier
            // figure.
            json = fmt::format(
                R"({{"type":"TRADE","accountId":null,"body":[{{"symbol":"{}","last":{:.2f},"volume":{},"quantity":{},"time":{},"lastDirection":1}}]}})",
                kSymbols[symbol(rng)], price(rng), 1000000 + i, 100 * count(rng), time);
        } else if (k < 96) {
            // Subtracting 250 puts the open profit between about -240 and 250, so negative numbers
            // are parsed too.
            json = fmt::format(
                R"({{"type":"ACCOUNT_METRICS","accountId":"1001","body":{{"allMetrics":{{"availableFunds":{:.2f},"openPl":{:.2f},"equity":{:.2f},"initialMargin":1200.0,"maintenanceMargin":900.0,"netLiquidation":{:.2f},"stockBuyingPower":{:.2f},"dayClosedPl":12.5,"dayNetPl":30.25,"dayOpenPl":17.75}}}}}})",
                price(rng) * 100, price(rng) - 250, price(rng) * 200, price(rng) * 200, price(rng) * 400);
        } else if (k < 98) {
            // One long and one short position. The second omits several fields of the first, such
            // as `costBasis` and `marginRate`, so decoding also meets absent fields.
            json = fmt::format(
                R"({{"type":"POSITIONS","accountId":"1001","body":[{{"uid":"p1","accountId":"1001","positionKey":{{"instrumentId":"77","positionCode":"PC1"}},"quantity":100,"cost":{:.2f},"costBasis":{:.2f},"openCost":{:.2f},"marginRate":0.25,"time":{},"modifiedTime":{},"symbol":"AAPL"}},{{"uid":"p2","accountId":"1001","positionKey":{{"instrumentId":"78","positionCode":"PC2"}},"quantity":-50,"cost":{:.2f},"time":{},"symbol":"MSFT"}}]}})",
                price(rng) * 100, price(rng) * 100, price(rng) * 100, time, time, price(rng) * 50, time);
        } else {
            // The order id is a JSON string here and a number in the order-heavy capture, so the
            // two captures cover both forms.
            json = fmt::format(
                R"({{"type":"ORDERS","accountId":"1001","body":[{{"orderId":"{}","orderCode":"OC{}","version":2,"type":"LIMIT","status":"WORKING","finalStatus":false,"orderChainId":"c{}","quantity":100,"limitPrice":{:.2f},"filledQuantity":0,"remainingQuantity":100,"timeInForce":"DAY","instruments":{{"AAPL":{{"id":77}}}},"createdTime":{},"modifiedTime":{},"legs":[{{"instrument":"AAPL","positionEffect":"OPENING","price":{:.2f},"legRatio":1,"quantity":100,"filledQuantity":0,"remainingQuantity":100}}]}}]}})",
                i, i, i, price(rng), time, time, price(rng));
        }
        out.push_back(tracked(json));
    }
    return out;
}

// Argument 1: the full mix; 0: market data and metrics only.
const std::vector<std::string>& frames(std::int64_t mix) {
    // Both captures are built on the first call, whichever is asked for, and live until the
    // program ends. Benchmarks fetch their reference before the timed loop, which keeps generation
    // out of the measurement.
    static const std::vector<std::string> kMarketData = capture(10000, false);
    static const std::vector<std::string> kFull = capture(10000, true);
    return mix ? kFull : kMarketData;
}

// Counts whole frames, length prefixes included; the benchmarks use it for their bytes per second.
std::int64_t total_bytes(const std::vector<std::string>& texts) {
    std::int64_t n = 0;
    for (const auto& t : texts) n += static_cast<std::int64_t>(t.size());
    return n;
}

// The account id in this text, 1001, is the one the generated metrics, positions and orders carry;
// change them together.
quillon::AppState fresh_state() {
    quillon::AppState state;
    auto accounts = quillon::dxtrade::parse_atmosphere_frame(
        R"(100|{"type":"ACCOUNTS","body":{"currentAccount":{"id":1001,"paperMoney":true},"availableAccounts":[{"id":1001,"paperMoney":true}]}})");
    for (auto& m : accounts.messages) quillon::dxtrade::apply_message(state, std::move(m));
    return state;
}

// What the handshake does per frame: parse, decode, apply.
void BM_PushParseDecodeApply(benchmark::State& bench) {
    const auto& input = frames(bench.range(0));
    // Built once, outside the timing. The first pass starts from this state and later passes apply
    // the same messages to what the previous pass left, so the average is mostly of repeated
    // updates.
    quillon::AppState state = fresh_state();
    for (auto _ : bench) {
        for (const auto& frame : input) {
            auto parsed = quillon::dxtrade::parse_atmosphere_frame(frame);
            // Moving is possible because `parsed` belongs to this frame alone; the captured input
            // is const and is reused by the next pass.
            for (auto& message : parsed.messages) quillon::dxtrade::apply_message(state, std::move(message));
        }
        // Makes a result of the pass observable, so the optimizer cannot treat the work as unused.
        benchmark::DoNotOptimize(state.quotes.size());
    }
    // An item is one frame, whatever number of symbols or orders it carries.
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(input.size()));
    bench.SetBytesProcessed(bench.iterations() * total_bytes(input));
}
// The two arguments select the market-data mix and the full mix in `frames`.
BENCHMARK(BM_PushParseDecodeApply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the stream thread does per frame, minus the channel: parse, decode, turn into events.
void BM_PushParseDecodeEvents(benchmark::State& bench) {
    const auto& input = frames(bench.range(0));
    for (auto _ : bench) {
        // Keeps no account state: events are counted and dropped, so the difference from the
        // applying benchmark hints at the cost of updating the state.
        std::size_t events = 0;
        for (const auto& frame : input) {
            auto parsed = quillon::dxtrade::parse_atmosphere_frame(frame);
            // Each call's container is destroyed at the end of the statement, so the time covers
            // building and releasing the events.
            for (auto& message : parsed.messages) events += std::move(message).into_broker_events().size();
        }
        benchmark::DoNotOptimize(events);
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(input.size()));
    bench.SetBytesProcessed(bench.iterations() * total_bytes(input));
}
BENCHMARK(BM_PushParseDecodeEvents)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A larger capture weighted towards the costly messages: 55 % QUOTE frames of one to four symbols,
// 25 % ORDERS lists of one to three orders (working, partly filled and filled, with and without
// "instruments"), 10 % TRADE, 5 % ACCOUNT_METRICS and 5 % POSITIONS, all of the current account.
std::vector<std::string> order_heavy_capture(std::size_t frames) {
    // Its own seed and generator, so changes to the other capture leave this one alone.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> price(10.0, 500.0);
    std::uniform_int_distribution<int> symbol(0, std::size(kSymbols) - 1);
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> count(1, 4);
    std::uniform_int_distribution<int> orders(1, 3);
    std::int64_t time = 1734000000000;
    std::vector<std::string> out;
    out.reserve(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        time += 37;
        const int k = kind(rng);
        std::string json;
        if (k < 55) {
            std::string body;
            // Quote entries have the same shape as in the lighter capture, which keeps the quote
            // work of the two alike.
            for (int n = count(rng); n > 0; --n) {
                double bid = price(rng);
                if (!body.empty()) body += ',';
                body += fmt::format(
                    R"({{"symbol":"{}","bid":{:.2f},"ask":{:.2f},"markPrice":{:.3f},"date":{},"bidSize":{},"askSize":{}}})",
                    kSymbols[symbol(rng)], bid, bid + 0.02, bid + 0.01, time, 100 * count(rng), 100 * count(rng));
            }
            json = fmt::format(R"({{"type":"QUOTE","accountId":null,"body":[{}]}})", body);
        } else if (k < 80) {
            std::string body;
            for (int n = orders(rng); n > 0; --n) {
                const char* sym = kSymbols[symbol(rng)];
                // Doubles as the order's version and selects its variations. With four equally
                // likely values, half the orders are working, a quarter partly filled and a
                // quarter filled.
                const int state = count(rng);  // 1-2 working, 3 partly filled, 4 filled
                // For state 3 this gives 40 filled and 60 remaining with status WORKING; for state
                // 4 it gives 100 and 0 with status COMPLETED.
                const int filled = state == 4 ? 100 : state == 3 ? 40 : 0;
                if (!body.empty()) body += ',';
                // This piece leaves the JSON object open on purpose: optional fields are appended
                // next and the legs piece closes it, so that piece must come last. fmt prints the
                // bool as true or false, and the average price is inserted as bare text, giving a
                // JSON number or null. State 2 carries a quantity of -100, so negative sizes occur
                // as well.
                body += fmt::format(
                    R"({{"orderId":{},"orderCode":"OC{}","version":{},"clientOrderId":"web-{}","type":"LIMIT","status":"{}","finalStatus":{},"orderChainId":"c{}","quantity":{},"limitPrice":{:.2f},"averagePrice":{},"filledQuantity":{},"remainingQuantity":{},"timeInForce":"GTC","createdTime":{},"modifiedTime":{})",
                    1000 + i, i, state, i, state == 4 ? "COMPLETED" : "WORKING", state == 4, i, state == 2 ? -100 : 100,
                    price(rng), filled ? "101.25" : "null", filled, 100 - filled, time - 60000, time);
                // Present only with a fill, a little before the modification time.
                if (filled) body += fmt::format(R"(,"lastFillTime":{})", time - 5);
                // State 1 goes without the field and then names its symbol in the leg alone. The
                // other states get ids 72 to 74.
                if (state != 1)
                    body += fmt::format(R"(,"instruments":{{"{}":{{"id":{},"type":"STOCK"}}}})", sym, 70 + state);
                // Carries the same symbol and fill figures as the order above, and ends with the
                // brace that closes the object.
                body += fmt::format(
                    R"(,"legs":[{{"instrument":"{}","positionEffect":"OPENING","price":{:.2f},"legRatio":1,"quantity":100,"filledQuantity":{},"remainingQuantity":{}}}]}})",
                    sym, price(rng), filled, 100 - filled);
            }
            json = fmt::format(R"({{"type":"ORDERS","accountId":"1001","body":[{}]}})", body);
        } else if (k < 90) {
            json = fmt::format(
                R"({{"type":"TRADE","accountId":null,"body":[{{"symbol":"{}","last":{:.2f},"volume":{},"quantity":{},"time":{},"lastDirection":1}}]}})",
                kSymbols[symbol(rng)], price(rng), 1000000 + i, 100 * count(rng), time);
        } else if (k < 95) {
            json = fmt::format(
                R"({{"type":"ACCOUNT_METRICS","accountId":"1001","body":{{"allMetrics":{{"availableFunds":{:.2f},"openPl":{:.2f},"equity":{:.2f},"initialMargin":1200.0,"maintenanceMargin":900.0,"netLiquidation":{:.2f},"stockBuyingPower":{:.2f},"dayClosedPl":12.5,"dayNetPl":30.25,"dayOpenPl":17.75}}}}}})",
                price(rng) * 100, price(rng) - 250, price(rng) * 200, price(rng) * 200, price(rng) * 400);
        } else {
            // The first position also has a nested `takeProfit` object, which the lighter capture
            // lacks.
            json = fmt::format(
                R"({{"type":"POSITIONS","accountId":"1001","body":[{{"uid":"p1","accountId":"1001","positionKey":{{"instrumentId":"77","positionCode":"PC1"}},"quantity":100,"cost":{:.2f},"costBasis":{:.2f},"openCost":{:.2f},"marginRate":0.25,"time":{},"modifiedTime":{},"takeProfit":{{"price":{:.2f},"type":"LIMIT"}},"symbol":"AAPL"}},{{"uid":"p2","accountId":"1001","positionKey":{{"instrumentId":"78","positionCode":"PC2"}},"quantity":-50,"cost":{:.2f},"time":{},"symbol":"MSFT"}}]}})",
                price(rng) * 100, price(rng) * 100, price(rng) * 100, time, time, price(rng), price(rng) * 50, time);
        }
        out.push_back(tracked(json));
    }
    return out;
}

const std::vector<std::string>& order_heavy_frames() {
    // Generated once on first use and shared, so the decoding benchmark and its simdjson
    // counterpart read identical frames.
    static const std::vector<std::string> kFrames = order_heavy_capture(20000);
    return kFrames;
}

// One pass over the capture along the push channel's path: parse_atmosphere_frame, into_broker_events
// of every message, AppState::apply of every event. Out of line so a profiler can select it by name.
[[gnu::noinline]] void run_push_hot_path(const std::vector<std::string>& input, quillon::AppState& state) {
    // Events are applied in the order the messages produced them. Parsed data is released frame by
    // frame, so that cost is part of the pass.
    for (const auto& frame : input) {
        auto parsed = quillon::dxtrade::parse_atmosphere_frame(frame);
        for (auto& message : parsed.messages) {
            for (auto& event : std::move(message).into_broker_events()) state.apply(std::move(event));
        }
    }
}

void BM_PushHotPath(benchmark::State& bench) {
    const auto& input = order_heavy_frames();
    // Carried across passes, so orders and positions from the first pass are already there in the
    // following ones.
    quillon::AppState state = fresh_state();
    for (auto _ : bench) {
        run_push_hot_path(input, state);
        benchmark::DoNotOptimize(state.quotes.size());
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(input.size()));
    bench.SetBytesProcessed(bench.iterations() * total_bytes(input));
}
BENCHMARK(BM_PushHotPath)->Unit(benchmark::kMillisecond);

// simdjson's DOM parse of the JSON parts of the same order-heavy capture, the bar for the above.
// simdjson's DOM parse of the JSON parts of `input` (split and padded beforehand), no records.
void simdjson_raw_parse(benchmark::State& bench, const std::vector<std::string>& input) {
    // padded_string copies each payload and adds the spare bytes simdjson needs to read past the
    // end. Doing this before the loop keeps splitting and copying out of the measured time.
    std::vector<simdjson::padded_string> parts;
    for (const auto& frame : input) {
        for (auto part : quillon::dxtrade::split_atmosphere_frame(frame).payloads) parts.emplace_back(part);
    }
    // One parser serves all documents so that its buffers are reused. A new parse invalidates the
    // previous document, which is fine here because no element is kept.
    simdjson::dom::parser parser;
    for (auto _ : bench) {
        std::size_t ok = 0;
        for (const auto& part : parts) {
            simdjson::dom::element doc;
            // A document that fails to parse is left out of the count and does not stop the
            // benchmark.
            if (parser.parse(part).get(doc) == simdjson::SUCCESS) ++ok;
        }
        benchmark::DoNotOptimize(ok);
    }
    // Items and bytes are those of the original frames, prefixes included, although only payloads
    // are parsed. The rates therefore share a basis with the decoding benchmarks.
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(input.size()));
    bench.SetBytesProcessed(bench.iterations() * total_bytes(input));
}

// Uses the input of BM_PushHotPath, so the two results can be set side by side.
void BM_PushHotPathSimdjsonRaw(benchmark::State& bench) { simdjson_raw_parse(bench, order_heavy_frames()); }
BENCHMARK(BM_PushHotPathSimdjsonRaw)->Unit(benchmark::kMillisecond);

// The frame split alone.
void BM_PushSplitOnly(benchmark::State& bench) {
    // Measures finding the payloads without decoding them, the share of the full path that goes to
    // framing.
    const auto& input = frames(bench.range(0));
    for (auto _ : bench) {
        std::size_t parts = 0;
        // Summing the payload counts gives the loop a result that depends on every split.
        for (const auto& frame : input) parts += quillon::dxtrade::split_atmosphere_frame(frame).payloads.size();
        benchmark::DoNotOptimize(parts);
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(input.size()));
    bench.SetBytesProcessed(bench.iterations() * total_bytes(input));
}
BENCHMARK(BM_PushSplitOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// simdjson's own rate on the same JSON bytes (already split and padded): a full DOM parse, no records.
void BM_SimdjsonRawParse(benchmark::State& bench) { simdjson_raw_parse(bench, frames(bench.range(0))); }
// Takes the same two mixes as the decoding benchmarks, so results pair up by argument.
BENCHMARK(BM_SimdjsonRawParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
