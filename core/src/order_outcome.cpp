/*
 * Maps each outcome kind to a string literal; a value outside the enumeration reads as not
 * confirmed, never as placed.
 */
#include "order_outcome.h"

namespace quillon {

const char* outcome_word(OrderOutcome::Kind kind) {
    switch (kind) {
        case OrderOutcome::Kind::Placed: return "placed";
        case OrderOutcome::Kind::Cancelled: return "cancelled";
        case OrderOutcome::Kind::Refused: return "refused";
        case OrderOutcome::Kind::NotConfirmed: return "not_confirmed";
    }
    return "not_confirmed";
}

}  // namespace quillon
