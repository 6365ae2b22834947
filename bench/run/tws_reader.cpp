// Our TWS reader on a recorded byte stream (bench/gen/tws_stream.mjs): the stream is handed over in
// the reader thread's 64 KiB reads, cut into frames and every frame decoded at server version 176,
// as the client's reader thread does before routing. Prints a RESULT line and a CHECK line (counts
// per message id and sums of decoded fields) that bench/node/tws_decode.mjs prints the same from
// the peer's events.
// Usage: tws_reader STREAM [REPETITIONS=5]
#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <type_traits>
#include <variant>

#include "ibkr/tws/messages.h"
#include "ibkr/tws/wire.h"
#include "run_common.h"

namespace {

namespace tws = quillon::ibkr::tws;

// Measures the TWS reader on a recorded stream. main feeds the bytes to take_bytes in chunks of
// kReadSize; there split_frames cuts the complete frames out of a buffer, decode_message turns
// each payload into a typed message, and Tally counts and sums it by type. An unfinished frame
// stays in the buffer for the next chunk, so a chunk may end anywhere inside a frame. A payload
// that fails to decode is counted and passed over, whereas a framing error ends the process with
// status 1.
constexpr int kServerVersion = 176;
constexpr std::size_t kReadSize = 65536;  // the reader thread's recv buffer

// Accepts the text only if all of it is a number: "12.5" gives 12.5, while "", "12.5x" and " 12"
// set ok to false and return 0. As 0 is also a valid value, the caller has to test ok.
double number(std::string_view text, bool& ok) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    ok = !text.empty() && ec == std::errc() && end == text.data() + text.size();
    return ok ? v : 0;
}

struct Tally {
    // Keyed by message id. The map iterates in ascending order, which fixes the order of the kinds
    // list in the CHECK line.
    std::map<int, long> kinds;
    long failed = 0;
    double filled = 0, remaining = 0, avg_fill = 0, order_qty = 0, lmt = 0, position = 0, avg_cost = 0, summary = 0,
           daily = 0, unrealized = 0, realized = 0, exec_shares = 0;
    long long error_codes = 0;

    void add(const tws::Incoming& message) {
        std::visit(
            [this](const auto& m) {
                using M = std::decay_t<decltype(m)>;
                // The branch is picked by type at compile time, so each one may name fields that
                // the other types lack. The ids are written out by hand, except for
                // OtherOrderMessage and Unhandled, which carry their own.
                if constexpr (std::is_same_v<M, tws::OrderStatus>) {
                    ++kinds[3];
                    filled += m.filled;
                    remaining += m.remaining;
                    avg_fill += m.avg_fill_price;
                } else if constexpr (std::is_same_v<M, tws::ErrorNotice>) {
                    ++kinds[4];
                    error_codes += m.code;
                } else if constexpr (std::is_same_v<M, tws::OpenOrder>) {
                    ++kinds[5];
                    order_qty += m.order.total_quantity;
                    lmt += m.order.lmt_price.value_or(0);
                } else if constexpr (std::is_same_v<M, tws::NextValidId>) {
                    ++kinds[9];
                } else if constexpr (std::is_same_v<M, tws::ManagedAccounts>) {
                    ++kinds[15];
                } else if constexpr (std::is_same_v<M, tws::OpenOrderEnd>) {
                    ++kinds[53];
                } else if constexpr (std::is_same_v<M, tws::Position>) {
                    ++kinds[61];
                    position += m.position;
                    avg_cost += m.avg_cost;
                } else if constexpr (std::is_same_v<M, tws::PositionEnd>) {
                    ++kinds[62];
                } else if constexpr (std::is_same_v<M, tws::AccountSummaryRow>) {
                    ++kinds[63];
                    bool ok = false;
                    const double v = number(m.value, ok);
                    // Summary values arrive as text. One that is not a number still counts under
                    // 63 but stays out of the sum.
                    if (ok) summary += v;
                } else if constexpr (std::is_same_v<M, tws::AccountSummaryEnd>) {
                    ++kinds[64];
                } else if constexpr (std::is_same_v<M, tws::PnL>) {
                    ++kinds[94];
                    if (m.daily_pnl) daily += *m.daily_pnl;
                    if (m.unrealized_pnl) unrealized += *m.unrealized_pnl;
                    if (m.realized_pnl) realized += *m.realized_pnl;
                } else if constexpr (std::is_same_v<M, tws::OtherOrderMessage>) {
                    // Counted before the length check below, so an execDetails message with fewer
                    // than 20 fields still appears in kinds but adds no shares.
                    ++kinds[m.message_id];
                    // execDetails' shares are field 19 (field 0 is the id).
                    if (m.message_id == 11 && m.fields.size() > 19) {
                        bool ok = false;
                        const double v = number(m.fields[19], ok);
                        if (ok) exec_shares += v;
                    }
                } else if constexpr (std::is_same_v<M, tws::Unhandled>) {
                    ++kinds[m.message_id];
                } else {
                    ++kinds[-1];  // a kind this stream does not carry
                }
            },
            message);
    }
};

// Every call into the library, in one place: the reader thread's loop over what one recv returned.
void take_bytes(std::string& buffer, std::string_view read, Tally& tally) {
    buffer.append(read);
    // The payloads are handled as views, so the buffer is left alone until all of them are
    // decoded. Erasing earlier would shift the bytes under any view into it.
    auto split = tws::split_frames(buffer);
    for (std::string_view payload : split.payloads) {
        auto message = tws::decode_message(kServerVersion, payload);
        if (!message) {
            // The comparison sees the count before the increment, so only the first failure of
            // each pass is printed while all are counted.
            if (tally.failed++ == 0) std::fprintf(stderr, "decode failed: %s\n", message.error().message().c_str());
            continue;
        }
        tally.add(*message);
    }
    // Checked after the loop, so payloads cut out ahead of the error are still decoded and
    // tallied.
    if (split.error) {
        std::fprintf(stderr, "framing failed: %s\n", split.error->message().c_str());
        std::exit(1);
    }
    // Drops only what was consumed: with 65536 bytes buffered and 65000 consumed, the remaining
    // 536 move to the front and the next read is appended to them.
    buffer.erase(0, split.consumed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tws_reader STREAM [REPETITIONS]\n");
        return 2;
    }
    const std::string stream = quillon::bench::read_file(argv[1]);
    const std::string_view bytes = stream;

    Tally tally;
    quillon::bench::Timing timing;
    timing.run(quillon::bench::repetitions(argc, argv, 2), [&] {
        tally = Tally{};
        std::string buffer;
        // Room for one full read behind a remainder of up to 65536 bytes, so within that limit
        // append does not have to reallocate.
        buffer.reserve(2 * kReadSize);
        // substr shortens the last chunk to what is left: a stream of 100000 bytes is read as
        // 65536 and 34464.
        for (std::size_t at = 0; at < bytes.size(); at += kReadSize)
            take_bytes(buffer, bytes.substr(at, kReadSize), tally);
    });

    // Failed payloads do not appear in kinds, so the total starts from their count.
    long messages = tally.failed;
    std::string kinds;
    for (const auto& [id, n] : tally.kinds) {
        messages += n;
        if (!kinds.empty()) kinds += ',';
        kinds += std::to_string(id);
        kinds += ':';
        kinds += std::to_string(n);
    }
    quillon::bench::print_result("tws_reader", timing, static_cast<double>(bytes.size()),
                                 static_cast<double>(messages));
    std::printf(
        "CHECK messages=%ld failed=%ld kinds=%s filled=%.2f remaining=%.2f avg_fill=%.2f order_qty=%.2f lmt=%.2f "
        "position=%.2f avg_cost=%.2f summary=%.2f pnl_daily=%.2f pnl_unrealized=%.2f pnl_realized=%.2f "
        "error_codes=%lld exec_shares=%.2f\n",
        messages, tally.failed, kinds.c_str(), tally.filled, tally.remaining, tally.avg_fill, tally.order_qty,
        tally.lmt, tally.position, tally.avg_cost, tally.summary, tally.daily, tally.unrealized, tally.realized,
        tally.error_codes, tally.exec_shares);
    return 0;
}
