// DxTradeHandle: the BrokerHandle of a DXtrade web session. Every operation is one blocking REST call
// (or two) on the caller's thread. Shared by reference counting; callable from any thread. The cookie
// jar and the account id each have their own mutex, and no operation holds both at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.h"
#include "dxtrade/web/cookie_jar.h"
#include "dxtrade/web/http.h"
#include "result.h"

namespace quillon::dxtrade {

class DxTradeHandle final : public BrokerHandle {
public:
    DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                  std::shared_ptr<const HttpClient> http_client, CookieJar cookies,
                  std::optional<std::string> account_id, bool allow_live);

    // The Operations header set, built under the cookie lock.
    HeaderList auth_headers() const;

    // Builds the single-order document and posts it to the pre-check, then as the order; the
    // outcome the terminal's answer gives. Error::Http when the order call failed.
    Result<OrderOutcome> place_order(const OrderRequest& order) override;
    // DELETE /api/orders/cancel for the order's account and chain id.
    Result<OrderOutcome> cancel_order(const Order& order) override;
    // POST /api/positions/close for the position's code.
    Result<OrderOutcome> close_position(const PositionCloseRequest& close) override;
    // The request the matching operation above would send now, as text: "{METHOD} {URL}", then, on a
    // line of its own, the body exactly as sent (none for the DELETE of a cancel); no trailing newline.
    // Request ids are drawn fresh, as for every request. The order's pre-check (the same body posted to
    // /api/prospectiveMetrics/orders/single first) and the session headers are left out: the text
    // carries no cookie or token. Sends nothing, writes no line, never fails.
    Result<std::string> preview_order(const OrderRequest& order) override;
    Result<std::string> preview_cancel(const Order& order) override;
    Result<std::string> preview_close(const PositionCloseRequest& close) override;
    // The hits in the server's order; Error::Http, or Error::Io "Failed to read JSON: {}".
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    // Switches the web session; the handle follows only when the server accepted (Error::Http otherwise,
    // the account id unchanged). The push channel is not reopened.
    Result<void> switch_account(std::string_view account_id) override;
    // Sends the instrument and the market-data subscription; the first failure as Error::Http.
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    std::string broker_name() const override { return "dxtrade"; }
    // Quotes and short locates; positions closed by the terminal's close operation; an order is
    // answered when taken and decided on the push channel.
    BrokerCapabilities capabilities() const override;
    // Asks for the orders of [from, to] (epoch ms), which arrive as an ORDERS push; Error::Http on failure.
    Result<void> request_order_history(std::int64_t from, std::int64_t to) override;
    // Error::Http "Short locate issue failed: {}" / "... accept failed: {}" / "... decline failed: {}".
    Result<void> request_short_locate(std::string_view symbol, std::int64_t quantity) override;
    Result<void> accept_short_locate(std::string_view locate_id) override;
    Result<void> decline_short_locate(std::string_view locate_id) override;

    const std::string& base_url() const { return base_url_; }
    const std::string& csrf_token() const { return csrf_token_; }
    const std::string& tracking_id() const { return tracking_id_; }
    bool allow_live() const { return allow_live_; }
    std::optional<std::string> account_id() const;
    std::string cookie_header() const;

private:
    // The requests of the three operations that change the account, without headers; both the
    // operation and its preview build them here.
    HttpRequest order_request(const OrderRequest& order) const;
    HttpRequest cancel_request(const Order& order) const;
    HttpRequest close_request(const PositionCloseRequest& close) const;
    Result<void> short_locate_action(std::string_view action, std::string_view locate_id);

    const std::string base_url_;
    const std::string csrf_token_;
    const std::string tracking_id_;
    const std::shared_ptr<const HttpClient> http_;
    mutable std::mutex cookies_mutex_;
    CookieJar cookies_;
    mutable std::mutex account_mutex_;
    std::optional<std::string> account_id_;
    const bool allow_live_;
};

namespace detail {
// "{METHOD} {URL}", then "\n{body}" when the request has a body: a request as a preview shows it.
std::string request_text(const HttpRequest& request);
}  // namespace detail

// The pieces of an order, exposed for their own tests.
namespace order {

// The absolute quantity, negative for the side "SELL" (exactly).
double signed_quantity(std::string_view side, double quantity);
// A signed 64-bit decimal integer with an optional sign; absent for anything else.
std::optional<std::int64_t> parse_instrument_id(std::string_view text);
// "gwt-uid-{1000..9999}-{suffix}".
std::string request_id(std::string_view suffix);
// A version 4 UUID in its 36-character lower-case text form.
std::string random_uuid();
// The single-order document as compact JSON, or "<serialize error: {}>".
std::string order_payload(std::string_view account_id, std::string_view symbol, std::string_view side, double quantity,
                          std::string_view order_type, std::optional<double> limit_price,
                          std::string_view time_in_force, std::optional<std::string_view> position_effect,
                          std::optional<std::string_view> instrument_id, std::string_view request_id);
// The close request as JSON: {"positionKey":{["accountId",]"positionCode","symbol"},"requestId"}.
std::string close_payload(const std::optional<std::string>& account_id, std::string_view position_code,
                          std::string_view symbol, std::string_view request_id);

}  // namespace order

}  // namespace quillon::dxtrade
