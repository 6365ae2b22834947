// Test helpers for push message decoding: decode one envelope text through both entry points
// (the transport's fast path and parse_envelope + into_message) and insist they agree.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "dxtrade/types.h"

namespace quillon::dxtrade::testing {

inline DxTradeMessage decode(std::string_view text) {
    auto fast = decode_envelope(text);
    auto envelope = parse_envelope(text);
    if (!fast || !envelope) {
        ADD_FAILURE() << "envelope did not parse: " << text;
        return DxTradeMessage::Unhandled{"<bad envelope>", nullptr};
    }
    DxTradeMessage slow = std::move(*envelope).into_message();
    DxTradeMessage result = *fast;
    // A request without a creation time is stamped with the clock, which may tick between the two runs.
    for (DxTradeMessage* m : {&slow, &*fast}) {
        if (auto* update = std::get_if<DxTradeMessage::ShortLocateUpdate>(&m->payload))
            update->request.createdAt.clear();
    }
    if (!(slow == *fast)) ADD_FAILURE() << "the two decoding paths disagree on " << text;
    return result;
}

// The Unhandled message expected for a type and a body given as JSON text.
inline DxTradeMessage unhandled(std::string_view type, std::string_view body_json) {
    return DxTradeMessage::Unhandled{std::string(type), Json::parse(body_json)};
}

}  // namespace quillon::dxtrade::testing
