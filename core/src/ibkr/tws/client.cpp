/*
 * Forwards the public client calls to a shared Core, which holds the socket, the reader thread and
 * the tables of open subscriptions. Client has no state of its own beyond that pointer, so the
 * locking is left to Core. A Client exists only once Core::open has succeeded, and its destructor
 * shuts the Core down. Most calls pass straight through; place_order also encodes its message
 * here, and abandon turns its text into the I/O error the connection closes with.
 */
#include "ibkr/tws/client.h"

#include <utility>

#include "ibkr/tws/client_core.h"
#include "ibkr/tws/messages.h"

namespace quillon::ibkr::tws {

// A failed open returns before a Client exists, so ~Client does not run for it; Core::open has by
// then cleaned up after itself. The constructor is private, which is why std::make_shared cannot
// be used for the Client.
Result<std::shared_ptr<Client>> Client::connect(const ConnectOptions& options) {
    auto core = std::make_shared<detail::Core>();
    QUILLON_TRY(core->open(options));
    return std::shared_ptr<Client>(new Client(std::move(core)));
}

Client::Client(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

// Shutting down explicitly ends the connection here even if a subscription's release handler holds
// a reference to the Core at this moment and keeps the object alive a little longer.
Client::~Client() { core_->shutdown(); }

int Client::server_version() const { return core_->server_version(); }
const std::string& Client::connection_time() const { return core_->connection_time(); }
int32_t Client::client_id() const { return core_->client_id(); }
bool Client::is_connected() const { return core_->is_connected(); }
std::optional<Error> Client::close_reason() const { return core_->close_reason(); }

Result<std::vector<std::string>> Client::managed_accounts(std::chrono::milliseconds timeout) {
    return core_->managed_accounts(timeout);
}
Result<Subscription<AccountSummaryRow>> Client::account_summary(std::string_view group, std::string_view tags) {
    return core_->account_summary(group, tags);
}
Result<Subscription<Position>> Client::positions() { return core_->positions(); }
Result<Subscription<OrderUpdate>> Client::all_open_orders() { return core_->all_open_orders(); }
Result<Subscription<OrderUpdate>> Client::order_updates() { return core_->order_updates(); }
Result<Subscription<OrderUpdate>> Client::executions(std::string_view account) { return core_->executions(account); }
Result<Subscription<PnL>> Client::pnl(std::string_view account, std::string_view model_code) {
    return core_->pnl(account, model_code);
}
Result<Subscription<SummaryUpdate>> Client::standing_account_summary(std::string_view group, std::string_view tags) {
    return core_->standing_account_summary(group, tags);
}
Result<Subscription<AccountUpdate>> Client::account_updates(std::string_view account) {
    return core_->account_updates(account);
}
Result<Subscription<ErrorNotice>> Client::connection_notices() { return core_->connection_notices(); }
void Client::abandon(std::string_view reason) { core_->abandon(Error::io(std::string(reason))); }
Result<void> Client::request_current_time() { return core_->request_current_time(); }
std::uint64_t Client::current_time_replies() const { return core_->current_time_replies(); }
int32_t Client::next_order_id() { return core_->next_order_id(); }
Result<int32_t> Client::request_next_valid_id(std::chrono::milliseconds timeout) {
    return core_->request_next_valid_id(timeout);
}
// An order that cannot be encoded for the negotiated server version comes back as the encoder's
// error: send returns it before writing a byte.
Result<void> Client::place_order(int32_t order_id, const Contract& contract, const Order& order) {
    return core_->send(encode_place_order(core_->server_version(), order_id, contract, order));
}
Result<Subscription<OrderUpdate>> Client::cancel_order(int32_t order_id) { return core_->cancel_order(order_id); }
Result<std::optional<std::vector<ContractDescription>>> Client::matching_symbols(std::string_view pattern,
                                                                                 std::chrono::milliseconds timeout) {
    return core_->matching_symbols(pattern, timeout);
}
Result<std::vector<ContractDetails>> Client::contract_details(const Contract& contract,
                                                              std::chrono::milliseconds timeout) {
    return core_->contract_details(contract, timeout);
}

}  // namespace quillon::ibkr::tws
