/*
 * Turns a symbol and an optional quantity into a close request or a refusal. close_plan lets
 * position_to_close pick the position, then checks for a position code where the broker closes by
 * code.
 */
#include "close_plan.h"

#include <cmath>
#include <string>

#include "record_figures.h"

namespace quillon::front {

std::variant<const Position*, CloseRefusal> position_to_close(const std::vector<Position>& positions,
                                                              std::string_view symbol) {
    const Position* found = nullptr;
    std::size_t count = 0;
    for (const Position& position : positions) {
        // A missing quantity counts as zero and is skipped, so a position returned from here has a
        // quantity; close_plan dereferences it without asking again.
        if (position_symbol(position) != symbol || position.quantity.value_or(0) == 0) continue;
        if (++count == 1) found = &position;
    }
    if (count == 0) return CloseRefusal{CloseRefusal::Reason::NoPosition, 0};
    if (count > 1) return CloseRefusal{CloseRefusal::Reason::SeveralPositions, count};
    // Points into the caller's vector, so it is good only while that vector is unchanged.
    return found;
}

ClosePlan close_plan(const BrokerCapabilities& caps, const std::vector<Position>& positions, std::string_view symbol,
                     std::optional<double> quantity) {
    const auto found = position_to_close(positions, symbol);
    if (const auto* refusal = std::get_if<CloseRefusal>(&found)) return *refusal;
    const Position& position = *std::get<const Position*>(found);
    const bool by_code = caps.position_close == BrokerCapabilities::PositionClose::ByCloseOperation;
    if (by_code && (!position.positionKey || !position.positionKey->positionCode))
        return CloseRefusal{CloseRefusal::Reason::NoPositionCode, 1};
    // Sizes are unsigned: for a short of -100, no quantity gives 100 and whole true, 40 gives
    // whole false.
    const double size = std::fabs(*position.quantity);
    ClosePosition close;
    close.close.position = position;
    close.close.quantity = quantity ? std::fabs(*quantity) : size;
    close.whole = close.close.quantity >= size;
    return close;
}

}  // namespace quillon::front
