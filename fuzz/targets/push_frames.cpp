#include <string>

#include "dxtrade/push_handshake.h"
#include "dxtrade/snapshot_arrivals.h"
#include "dxtrade/web/atmosphere.h"
#include "state.h"
#include "targets.h"
#include "targets/lines.h"

namespace quillon::fuzz {

// The same steps as the push channel's reader for each text message, with one state across them.
void push_frames(std::string_view input) {
    AppState state;
    dxtrade::SnapshotArrivals arrived;
    for (std::string_view line : split_on(input, "\n")) {
        dxtrade::AtmosphereFrame frame = dxtrade::parse_atmosphere_frame(line);
        for (dxtrade::DxTradeMessage& message : frame.messages) {
            arrived.note(message);
            dxtrade::apply_message(state, std::move(message));
        }
        if (auto id = state.current_account_id()) (void)arrived.missing(*id);
    }
}

}  // namespace quillon::fuzz
