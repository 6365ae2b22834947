/*
 * Runs the same bytes through read_json twice for each record type, as one record and as a vector,
 * and discards the results.
 */
#include <vector>

#include "json_read.h"
#include "targets.h"
#include "types.h"

namespace quillon::fuzz {

namespace {
template <class... T>
void read_all(std::string_view input) {
    ((void)read_json<T>(input), ...);
    ((void)read_json<std::vector<T>>(input), ...);
}
}  // namespace

void json_records(std::string_view input) {
    read_all<Order, OrderLeg, Position, PositionKey, Instrument, AccountMetrics>(input);
}

}  // namespace quillon::fuzz
