// Our push path on a capture of the DXtrade push channel (bench/gen/push_capture.mjs): per frame what
// the stream thread and its consumer do, the Atmosphere split and envelope decoding, the messages'
// events, and AppState::apply of every event. Prints a RESULT line and a CHECK line of what was
// decoded, which bench/node/push_pipeline.mjs prints byte for byte the same.
// Usage: push_path CAPTURE [REPETITIONS=5]
#include <cstdio>
#include <string>
#include <utility>

#include "dxtrade/web/atmosphere.h"
#include "run_common.h"
#include "state.h"

namespace {

using quillon::AppState;
using quillon::BrokerEvent;
using quillon::dxtrade::DxTradeMessage;

// The values index Tally::kinds, and kKinds stays last because it sizes that array; a new kind
// goes before it.
enum Kind { kAccounts, kQuote, kTrade, kMetrics, kPositions, kOrders, kOther, kKinds };

// Sums of what one pass decoded, printed in the CHECK line. Optional fields that are absent add
// nothing, while the row or update holding them is still counted.
struct Tally {
    long kinds[kKinds] = {};
    long quotes = 0, trades = 0, position_rows = 0, order_rows = 0;
    double bid = 0, ask = 0, mark = 0, last = 0, equity = 0, position_qty = 0, order_qty = 0, limit = 0;

    void event(Kind kind, const BrokerEvent& event) {
        // Quote and trade messages both yield PriceUpdate events, so the payload alone can't tell
        // them apart and the message's kind decides. The last price of a quote goes into mark,
        // that of a trade into last: a quote with bid 1.10, ask 1.12 and no last raises quotes by
        // one, bid by 1.10 and ask by 1.12, and leaves mark as it was.
        if (const auto* p = std::get_if<BrokerEvent::PriceUpdate>(&event.payload)) {
            const auto& q = p->quote;
            if (kind == kQuote) {
                ++quotes;
                if (q.bid) bid += *q.bid;
                if (q.ask) ask += *q.ask;
                if (q.last) mark += *q.last;
            } else {
                ++trades;
                if (q.last) last += *q.last;
            }
        } else if (const auto* m = std::get_if<BrokerEvent::AccountMetrics>(&event.payload)) {
            if (m->metrics.equity) equity += *m->metrics.equity;
        } else if (const auto* ps = std::get_if<BrokerEvent::Positions>(&event.payload)) {
            for (const auto& position : ps->positions) {
                ++position_rows;
                if (position.quantity) position_qty += *position.quantity;
            }
        } else if (const auto* os = std::get_if<BrokerEvent::Orders>(&event.payload)) {
            for (const auto& o : os->orders) {
                ++order_rows;
                if (o.quantity) order_qty += *o.quantity;
                if (o.limitPrice) limit += *o.limitPrice;
            }
        }
    }
};

// Message types not tested here fall to kOther, so the sum over the kinds still equals the number
// of decoded messages.
Kind kind_of(const DxTradeMessage& m) {
    if (m.is<DxTradeMessage::Accounts>()) return kAccounts;
    if (m.is<DxTradeMessage::Quotes>()) return kQuote;
    if (m.is<DxTradeMessage::Trades>()) return kTrade;
    if (m.is<DxTradeMessage::AccountMetrics>()) return kMetrics;
    if (m.is<DxTradeMessage::Positions>()) return kPositions;
    if (m.is<DxTradeMessage::Orders>()) return kOrders;
    return kOther;
}

// Every call into the library, in one place: one WebSocket text message as the stream thread
// decodes it and the consumer applies its events.
void take_frame(std::string_view text, AppState& state, Tally& tally) {
    auto frame = quillon::dxtrade::parse_atmosphere_frame(text);
    for (DxTradeMessage& message : frame.messages) {
        // Taken before the loop below, since into_broker_events is called on the moved message.
        const Kind kind = kind_of(message);
        ++tally.kinds[kind];
        for (BrokerEvent& event : std::move(message).into_broker_events()) {
            // The tally reads the event first, because the next line moves it into the state.
            tally.event(kind, event);
            state.apply(std::move(event));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: push_path CAPTURE [REPETITIONS]\n");
        return 2;
    }
    // Owns the bytes that the string_views in frames point into, so it has to outlive every pass.
    const std::string capture = quillon::bench::read_file(argv[1]);
    const auto frames = quillon::bench::lines_of(capture);
    // Counted outside the timed passes and without the newlines, which lines_of drops.
    double bytes = 0;
    for (auto f : frames) bytes += static_cast<double>(f.size());

    Tally tally;
    std::size_t symbols = 0, positions = 0, orders = 0;
    quillon::bench::Timing timing;
    timing.run(quillon::bench::repetitions(argc, argv, 2), [&] {
        // A fresh state and tally for each pass: the CHECK line then describes one pass whatever
        // the number of repetitions, and no pass starts with a state already filled. Building and
        // destroying the state is part of the measured time.
        AppState state;
        tally = Tally{};
        for (auto f : frames) take_frame(f, state, tally);
        // The sizes are copied out because the state ends with the pass.
        symbols = state.quotes.size();
        positions = state.positions.size();
        orders = state.orders.size();
    });

    long messages = 0;
    for (long n : tally.kinds) messages += n;
    // The message count handed over is the number of frames, so msg_s is frames per CPU second:
    // 1000 frames in 0.5 s give 2000. The decoded messages appear only in the CHECK line.
    quillon::bench::print_result("push_path", timing, bytes, static_cast<double>(frames.size()));
    // A change of field, order or precision here has to be made in push_pipeline.mjs too, or the
    // two lines stop matching.
    std::printf(
        "CHECK frames=%zu messages=%ld ACCOUNTS=%ld QUOTE=%ld TRADE=%ld ACCOUNT_METRICS=%ld POSITIONS=%ld ORDERS=%ld "
        "other=%ld quotes=%ld trades=%ld bid=%.2f ask=%.2f mark=%.2f last=%.2f equity=%.2f position_rows=%ld "
        "position_qty=%.2f order_rows=%ld order_qty=%.2f limit=%.2f symbols=%zu state_positions=%zu "
        "state_orders=%zu\n",
        frames.size(), messages, tally.kinds[kAccounts], tally.kinds[kQuote], tally.kinds[kTrade],
        tally.kinds[kMetrics], tally.kinds[kPositions], tally.kinds[kOrders], tally.kinds[kOther], tally.quotes,
        tally.trades, tally.bid, tally.ask, tally.mark, tally.last, tally.equity, tally.position_rows,
        tally.position_qty, tally.order_rows, tally.order_qty, tally.limit, symbols, positions, orders);
    return 0;
}
