#include <string>

#include "ibkr/fills.h"
#include "ibkr/tws/executions.h"
#include "ibkr/tws/messages.h"
#include "ibkr/tws/wire.h"
#include "targets.h"

namespace quillon::fuzz {

// The frames of the input, decoded at server version 176 as the client's reader does; every
// execDetails, commissionReport and execDetailsEnd goes through its decoder, the fill records and
// their times, and one FillBook that merges them as the order stream does.
void tws_fills(std::string_view input) {
    using namespace ibkr;
    FillBook book;
    const tws::FrameSplit split = tws::split_frames(input);
    for (std::string_view payload : split.payloads) {
        auto message = tws::decode_message(176, payload);
        if (!message) continue;
        const auto* m = std::get_if<tws::OtherOrderMessage>(&*message);
        if (!m) continue;
        (void)tws::execution_request_id(*m);
        if (auto execution = tws::decode_execution(*m)) {
            (void)execution_time_ms(execution->time);
            (void)book.add(fill_from_execution(*execution));
        }
        if (auto report = tws::decode_commission_report(*m)) (void)book.add(fill_from_commission(*report));
        (void)tws::decode_executions_end(*m);
    }
    // The input as a time text too, where the zone table and the date checks meet odd bytes.
    (void)execution_time_ms(input.substr(0, 64));
    (void)book.of_account("DU1234567");
}

}  // namespace quillon::fuzz
