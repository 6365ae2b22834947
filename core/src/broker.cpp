/*
 * Fallback bodies for the BrokerHandle operations an adapter may leave out. Those that can be
 * skipped without harm report success, while short locates and dry runs return an error, so a
 * caller never takes an unsupported request for one that was carried out.
 */
#include "broker.h"

namespace quillon {

Result<void> BrokerHandle::subscribe_quotes(const std::vector<std::string>&) { return {}; }
// An empty list here does not prove that the account is flat.
Result<std::vector<Position>> BrokerHandle::get_positions() { return std::vector<Position>{}; }
Result<std::vector<Order>> BrokerHandle::get_orders() { return std::vector<Order>{}; }
Result<void> BrokerHandle::request_order_history(std::int64_t, std::int64_t) { return {}; }
Result<void> BrokerHandle::request_short_locate(std::string_view, std::int64_t) {
    return Error::http("Short locate not supported");
}
Result<void> BrokerHandle::accept_short_locate(std::string_view) { return Error::http("Short locate not supported"); }
Result<void> BrokerHandle::decline_short_locate(std::string_view) { return Error::http("Short locate not supported"); }
void BrokerHandle::disconnect() {}
Result<std::string> BrokerHandle::preview_order(const OrderRequest&) { return Error::config("Dry run not supported"); }
Result<std::string> BrokerHandle::preview_cancel(const Order&) { return Error::config("Dry run not supported"); }
Result<std::string> BrokerHandle::preview_close(const PositionCloseRequest&) {
    return Error::config("Dry run not supported");
}

}  // namespace quillon
