// Reading order lists from JSON text: the per-thread simdjson parser plus the record rules.
#include <string>

#include <benchmark/benchmark.h>

#include "json_read.h"
#include "json_write.h"

namespace {

// Times both directions of the order mapping: reading a generated JSON array into Order records,
// and writing one Order back as text. order_list supplies the input to both, so the order being
// written has itself come through read_json. The text is built before the timed loops, which
// leaves only the library calls to be measured.
std::string order_list(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i) text += ",";
        text +=
            R"({"account":"ACC-1","orderId":)" + std::to_string(1000 + i) +
            R"(,"orderCode":"OC","version":3,"type":"LIMIT","instrument":"AAPL","status":"WORKING",)"
            R"("finalStatus":false,"side":"BUY","tif":"GTC","legs":[{"instrument":"AAPL","positionEffect":"OPENING",)"
            R"("price":189.25,"legRatio":1,"quantity":100,"filledQuantity":0,"remainingQuantity":100}],)"
            R"("orderChainId":)" +
            std::to_string(5000 + i) +
            R"(,"quantity":100,"limitPrice":189.25,"createdTime":1700000000000,"instruments":{"id":1}})";
    }
    return text + "]";
}

void BM_ReadOrderList(benchmark::State& state) {
    const std::string text = order_list(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto orders = quillon::read_json<std::vector<quillon::Order>>(text);
        benchmark::DoNotOptimize(orders);
    }
    // Bytes count the whole array text and items count orders, so at Arg(100) each iteration adds
    // 100 items.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadOrderList)->Arg(1)->Arg(100);

void BM_WriteOrderPretty(benchmark::State& state) {
    auto orders = quillon::read_json<std::vector<quillon::Order>>(order_list(1));
    // Copied once here, so the loop times write_order alone.
    const quillon::Order order = orders->front();
    for (auto _ : state) benchmark::DoNotOptimize(quillon::write_order(order, 2));
}
BENCHMARK(BM_WriteOrderPretty);

}  // namespace
