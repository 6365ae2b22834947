#include "dxtrade/dxtrade.h"

#include <memory>
#include <thread>

#include <fmt/format.h>

#include "credential_store.h"
#include "dxtrade/auth.h"
#include "dxtrade/cookie_jar.h"
#include "dxtrade/handle.h"

namespace quillon::dxtrade {

namespace detail {
namespace {

Result<std::string> load_secret(std::string_view entry_name) {
    auto entry = get_entry(entry_name);
    if (!entry) return Error::config(fmt::format("Failed to load {} from keyring: {}", entry_name, entry.error().message()));
    auto secret = entry->get_secret();
    if (!secret)
        return Error::config(fmt::format("Failed to load {} from keyring: {}", entry_name, secret.error().message()));
    return std::move(*secret);
}

std::string trim_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace
}  // namespace detail

Result<BrokerSession> connect(const Config& config) { return connect(config, ConnectSettings{}); }

Result<BrokerSession> connect(const Config& config, const ConnectSettings& settings) {
    auto http = std::make_shared<const HttpClient>(settings.http);
    std::string base_url = detail::trim_trailing_slashes(config.broker.base_url);

    auto username = detail::load_secret("username");
    if (!username) return std::move(username).error();
    auto password = detail::load_secret("password");
    if (!password) return std::move(password).error();

    // The terminal page: its cookies start the jar, its meta tag carries the CSRF token.
    CookieJar jar;
    HttpResult page = http->send({"GET", base_url, auth::page_headers(), std::nullopt});
    if (!page.ok()) return http_error(page.failure());
    jar.merge_from_response(page.response());
    auto page_text = page.response().text();
    if (!page_text) return std::move(page_text).error();
    std::string csrf_token = auth::scrape_csrf_token(*page_text);

    if (auto logged_in = auth::login(*http, base_url, *username, *password, jar); !logged_in)
        return std::move(logged_in).error();

    auto pushed = handshake(base_url, jar.to_header_string(), settings.push);
    if (!pushed) return std::move(pushed).error();
    HandshakeResult push = std::move(*pushed);

    std::optional<std::string> target = config.account.id ? config.account.id : push.state.current_account_id();
    if (target) {
        bool changed = push.state.current_account_id() != target;
        if (auto switched = auth::switch_account(*http, base_url, csrf_token, *target, jar); !switched)
            return std::move(switched).error();
        std::this_thread::sleep_for(settings.switch_wait);
        if (changed) {
            push.connection.close();
            auto again = handshake(base_url, jar.to_header_string(), settings.push);
            if (!again) return std::move(again).error();
            push = std::move(*again);
        }
    }

    if (!config.account.allow_live) {
        const auto& current = push.state.current_account;
        if (!current) return Error::live_account_guard("unknown", std::nullopt);
        if (current->paperMoney != true) return Error::live_account_guard(current->id, false);
    }

    std::optional<std::string> account_id = config.account.id ? config.account.id : push.state.current_account_id();
    auto handle = std::make_shared<DxTradeHandle>(std::move(base_url), std::move(csrf_token), std::move(push.tracking_id),
                                                  std::move(http), std::move(jar), std::move(account_id),
                                                  config.account.allow_live);
    BrokerSession session;
    session.state = std::move(push.state);
    session.handle = std::move(handle);
    session.streamer = std::make_unique<DxTradeStreamer>(std::move(push.connection), settings.push);
    return session;
}

}  // namespace quillon::dxtrade
