// DxTradeHandle: the BrokerHandle of a DXtrade web session. Every operation is one blocking REST call
// (or two or three) on the caller's thread. Shared by reference counting; callable from any thread.
// The cookie jar, the account id and the instrument details each have their own mutex, and no
// operation holds two of them at once; a new login after the session expired holds its own mutex
// around them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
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

// The text that opens every error of a call the terminal sent to its login page (Error::Login):
// front ends tell an expired session by it.
inline constexpr std::string_view kSessionExpired = "the web terminal's session expired";

// Whether an answer says the session is gone: a redirect (to the login page) or 401.
bool session_gone(const HttpResult& result);

class DxTradeHandle final : public BrokerHandle {
public:
    // A new web session: its cookies and CSRF token.
    struct LoggedIn {
        CookieJar cookies;
        std::string csrf_token;
    };
    // Logs in anew (the terminal page, then the login), reading the login where connect read it and
    // wiping it once sent, so that no password stays in memory between logins.
    using Relogin = std::function<Result<LoggedIn>()>;

    DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                  std::shared_ptr<const HttpClient> http_client, CookieJar cookies,
                  std::optional<std::string> account_id, bool allow_live);

    // The Operations header set, built under the cookie lock.
    HeaderList auth_headers() const;

    // How to log in again when the terminal sends a call to its login page. Without it an expired
    // session is only reported. Set before the handle is shared.
    void set_relogin(Relogin relogin) { relogin_ = std::move(relogin); }

    // The account's fills between two times (epoch ms) from the trade log (read_trade_log).
    // Error::Http, Error::Login (kSessionExpired...) or Error::Io.
    Result<std::vector<Fill>> read_fills(std::int64_t from_ms, std::int64_t to_ms);

    // Checks the order (order::checked_order: side, type, time in force, quantity, and for a limit
    // order its price on the instrument's grid, from the instrument's details, looked up once per
    // symbol), posts its document to the pre-check, then as the order, once; the outcome is
    // order_outcome's. Error::Config when it was refused before sending (also when the instrument's
    // details cannot be had for a limit order), Error::Login "the web terminal's session expired;
    // the order was not sent..." when the pre-check was sent to the login page (the handle logs in
    // again for later calls, and never sends the order again by itself), Error::Http when no
    // connection could be made.
    //
    // Reads (instrument details, symbol search, quote subscriptions, the order history and the
    // trade log) that the terminal sends to its login page are sent once more after logging in
    // again; an order, a cancel or a close never is: its outcome stays as the terminal left it.
    Result<OrderOutcome> place_order(const OrderRequest& order) override;
    // DELETE /api/orders/cancel for the order's account and chain id (or its id); the outcome names
    // the order. Error::Config "the order has no id to cancel it by" before sending.
    Result<OrderOutcome> cancel_order(const Order& order) override;
    // POST /api/positions/close for `close.quantity` of the position, named by its code (never an
    // opening order); Error::Config when the close does not fit the position (order::checked_close).
    Result<OrderOutcome> close_position(const PositionCloseRequest& close) override;
    // The request the matching operation above would send now, as text: "{METHOD} {URL}", then, on a
    // line of its own, the body exactly as sent (none for the DELETE of a cancel); no trailing newline.
    // The same checks fail with the same Errors (a limit order looks up its instrument); request ids
    // are drawn fresh, as for every request. The order's pre-check and the session headers are left
    // out: the text carries no cookie or token. Sends no order and writes no line.
    Result<std::string> preview_order(const OrderRequest& order) override;
    Result<std::string> preview_cancel(const Order& order) override;
    Result<std::string> preview_close(const PositionCloseRequest& close) override;
    // The hits in the server's order; Error::Http, or Error::Io "Failed to read JSON: {}".
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
    // The instrument's details, asked for once per symbol and kept for the session.
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    // Switches the web session; the handle follows only when the server accepted (Error::Http otherwise,
    // the account id unchanged). The push channel is not reopened.
    Result<void> switch_account(std::string_view account_id) override;
    // Sends the instrument and the market-data subscription; the first failure as Error::Http.
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    std::string broker_name() const override { return "dxtrade"; }
    // Quotes and short locates; positions closed by the terminal's close operation; an order is
    // answered when taken and decided on the push channel; market orders GTC and limit orders DAY
    // unless told otherwise; the terminal's status words and what each means.
    BrokerCapabilities capabilities() const override;
    // Asks for the orders of [from, to] (epoch ms), which arrive as an ORDERS push; Error::Http on failure.
    Result<void> request_order_history(std::int64_t from, std::int64_t to) override;
    // Error::Http "Short locate issue failed: {}" / "... accept failed: {}" / "... decline failed: {}".
    Result<void> request_short_locate(std::string_view symbol, std::int64_t quantity) override;
    Result<void> accept_short_locate(std::string_view locate_id) override;
    Result<void> decline_short_locate(std::string_view locate_id) override;

    const std::string& base_url() const { return base_url_; }
    std::string csrf_token() const;
    const std::string& tracking_id() const { return tracking_id_; }
    bool allow_live() const { return allow_live_; }
    std::optional<std::string> account_id() const;
    std::string cookie_header() const;

private:
    // A request of one of the three operations that change the account, without headers, and what
    // its outcome says was sent; both the operation and its preview build them here.
    struct Prepared {
        HttpRequest request;
        std::string sent;
    };
    Result<Prepared> order_request(const OrderRequest& order);
    Result<Prepared> cancel_request(const Order& order) const;
    Result<Prepared> close_request(const PositionCloseRequest& close) const;
    Result<Instrument> instrument(std::string_view symbol);
    // Sends a read with the session's headers; when the terminal sent it to its login page, logs in
    // again (once) and sends it once more.
    HttpResult send_read(HttpRequest request);
    // Logs in again unless a call of a later session already did; whether the session is new.
    bool log_in_again(std::uint64_t generation);
    Result<void> short_locate_action(std::string_view action, std::string_view locate_id);

    const std::string base_url_;
    std::string csrf_token_;  // under cookies_mutex_; a new login brings a new one
    const std::string tracking_id_;
    const std::shared_ptr<const HttpClient> http_;
    mutable std::mutex cookies_mutex_;
    CookieJar cookies_;
    mutable std::mutex account_mutex_;
    std::optional<std::string> account_id_;
    std::mutex instruments_mutex_;
    std::map<std::string, Instrument, std::less<>> instruments_;  // by symbol
    const bool allow_live_;
    Relogin relogin_;
    std::mutex relogin_mutex_;                  // one new login at a time
    std::atomic<std::uint64_t> generation_{0};  // counts the logins since connect
};

namespace detail {
// "{METHOD} {URL}", then "\n{body}" when the request has a body: a request as a preview shows it.
std::string request_text(const HttpRequest& request);
}  // namespace detail

}  // namespace quillon::dxtrade
