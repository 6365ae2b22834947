/*
 * Words connection health for front ends from a TWS notice code or from the time waited without a
 * reply, keeping no state between calls.
 */
#include "ibkr/health.h"

#include <fmt/format.h>

#include "ibkr/tws/notice_codes.h"

namespace quillon::ibkr {

std::optional<ConnectionNotice> connection_notice_from_ibkr(const tws::ErrorNotice& notice) {
    struct Meaning {
        std::int32_t code;
        ConnectionState state;
    };
    // Two codes map to Lost, so the returned notice keeps its own code to tell them apart.
    static constexpr Meaning kMeanings[] = {
        {tws::kConnectivityLost, ConnectionState::Lost},
        {tws::kConnectivityRestoredDataLost, ConnectionState::RestoredDataLost},
        {tws::kConnectivityRestored, ConnectionState::Restored},
        {tws::kConnectivityBroken, ConnectionState::Lost},
    };
    for (const Meaning& m : kMeanings)
        if (m.code == notice.code) return ConnectionNotice{m.state, notice.code, notice.message};
    return std::nullopt;
}

std::string no_reply_text(std::chrono::milliseconds bound) {
    const auto ms = bound.count();
    // 1500 ms stays "1500 ms", because the integer division would shorten it to 1 s.
    return ms % 1000 == 0 ? fmt::format("TWS stopped answering: no reply within {} s", ms / 1000)
                          : fmt::format("TWS stopped answering: no reply within {} ms", ms);
}

}  // namespace quillon::ibkr
