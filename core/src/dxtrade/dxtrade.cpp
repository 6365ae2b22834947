#include "dxtrade/dxtrade.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "account_choice.h"
#include "credential_store.h"
#include "diag.h"
#include "dxtrade/handle.h"
#include "dxtrade/push_handshake.h"
#include "dxtrade/streamer.h"
#include "dxtrade/trade_log.h"
#include "dxtrade/web/auth.h"
#include "dxtrade/web/cookie_jar.h"
#include "dxtrade/web/http.h"
#include "secret_memory.h"

namespace quillon::dxtrade {

namespace detail {
namespace {

// The password is in a heap buffer (secret_copy), so moving a Login hands the buffer over; whatever
// Login holds it wipes it when it goes.
struct Login {
    Login() = default;
    Login(std::string name, std::string secret) : username(std::move(name)), password(std::move(secret)) {}
    Login(Login&&) = default;
    Login& operator=(Login&&) = default;
    ~Login() { wipe(password); }

    std::string username;
    std::string password;
};

// The secret of one login entry, or the store's own text of why it gives none.
Result<std::string> read_entry(const CredentialStore* store, std::string_view entry) {
    if (!store) return Error::config("no credential store");
    return store->get_secret(entry);
}

using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The stored login, or else the one in the environment when both variables hold text. The entry
// that gave nothing decides the error and the reason given for using the environment.
Result<Login> load_login(const CredentialStore* store, const Environment& environment) {
    Login login;
    std::string_view entry = "username";
    auto secret = read_entry(store, entry);
    if (secret) {
        login.username = std::move(*secret);
        entry = "password";
        secret = read_entry(store, entry);
        if (secret) {
            login.password = secret_copy(*secret);
            wipe(*secret);
            return login;
        }
    }
    const std::string& why = secret.error().message();

    std::optional<std::string> username;
    std::optional<std::string> password;
    if (environment) {
        username = environment(kUsernameVariable);
        password = environment(kPasswordVariable);
    }
    if (username && !username->empty() && password && !password->empty()) {
        diag::notice(fmt::format("using the login from {} and {} ({})", kUsernameVariable, kPasswordVariable,
                                 why == kCredentialNotFound
                                     ? std::string("no login in the system keyring")
                                     : fmt::format("the system keyring cannot be reached: {}", why)));
        Login from_environment{std::move(*username), secret_copy(*password)};
        wipe(password);
        return from_environment;
    }
    wipe(password);
    return Error::config(
        fmt::format("Failed to load {} from keyring: {}; run `quillon-cli login` to store the login, or set {} and {}",
                    entry, why, kUsernameVariable, kPasswordVariable));
}

Error moved_away(const AppState& state) {
    return Error::login(
        fmt::format("the terminal switched to {} while connecting; another session may be using this login",
                    state.current_account_id().value_or("no account")));
}

std::string trim_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The terminal page (its cookies start the jar, its meta tag carries the CSRF token), then the
// login. The password is wiped once sent: the session goes on with its cookies.
Result<DxTradeHandle::LoggedIn> log_in(const HttpClient& http, const std::string& base_url, Login login,
                                       std::size_t max_cookies) {
    CookieJar jar(max_cookies);
    HttpResult page = http.send({"GET", base_url, auth::page_headers(), std::nullopt});
    if (!page.ok()) return http_error(page.failure(), "terminal page");
    QUILLON_TRY(jar.merge_from_response(page.response()));
    auto page_text = page.response().text();
    QUILLON_TRY(page_text);
    std::string csrf_token = auth::scrape_csrf_token(*page_text);
    auto logged_in = auth::login(http, base_url, login.username, login.password, jar);
    wipe(login.password);
    QUILLON_TRY(logged_in);
    return DxTradeHandle::LoggedIn{std::move(jar), std::move(csrf_token)};
}

// Today's fills (since midnight UTC) of the handle's account, as the event that adds them.
Result<BrokerEvent::Fills> todays_fills(DxTradeHandle& handle) {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto fills = handle.read_fills(utc_day_start(now), now);
    QUILLON_TRY(fills);
    return BrokerEvent::Fills{handle.account_id().value_or(""), std::move(*fills)};
}

}  // namespace
}  // namespace detail

namespace {

// After a switch the terminal shows the new account on push connections opened from then on, once it
// has carried the switch out: open connections until one lists the target as current, within the
// switch wait.
Result<HandshakeResult> reopen_on_account(const std::string& base_url, const CookieJar& jar, const std::string& target,
                                          const ConnectSettings& settings) {
    const auto deadline = std::chrono::steady_clock::now() + settings.switch_wait;
    for (;;) {
        auto opened = open_push(base_url, jar.to_header_string(), settings.push);
        if (!opened) return opened;
        if (opened->state.current_account_id() == target) return opened;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return detail::moved_away(opened->state);
        opened->connection.close();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(settings.switch_retry, deadline - now));
    }
}

}  // namespace

std::optional<std::string> process_environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

Result<BrokerSession> connect(const Config& config) { return connect(config, ConnectSettings{}); }

Result<BrokerSession> connect(const Config& config, const ConnectSettings& settings) {
    auto http = std::make_shared<const HttpClient>(settings.http);
    std::string base_url = detail::trim_trailing_slashes(config.broker.base_url);
    if (!base_url.starts_with("https://") && !base_url.starts_with("http://"))
        return Error::config(
            fmt::format("base_url must begin with https:// or http:// (it is \"{}\")", config.broker.base_url));
    // Config::load refuses the same; a configuration made in code gets the same guard.
    QUILLON_TRY(check_base_url_transport(config.broker));

    QUILLON_ASSIGN_OR_RETURN(detail::Login login, detail::load_login(settings.credentials.get(), settings.environment));

    diag::progress("logging in");
    QUILLON_ASSIGN_OR_RETURN(DxTradeHandle::LoggedIn session_start,
                             detail::log_in(*http, base_url, std::move(login), settings.http.max_cookies));
    CookieJar jar = std::move(session_start.cookies);
    std::string csrf_token = std::move(session_start.csrf_token);

    diag::progress("opening the push channel");
    QUILLON_ASSIGN_OR_RETURN(HandshakeResult push, open_push(base_url, jar.to_header_string(), settings.push));

    if (config.account.id) {
        if (auto unlisted = check_configured_account(*config.account.id, push.state.accounts))
            return std::move(*unlisted);
    }
    // The account to work on; the switch is only needed when the terminal is on another one.
    std::optional<std::string> target = config.account.id ? config.account.id : push.state.current_account_id();
    if (target && push.state.current_account_id() != target) {
        diag::progress(fmt::format("switching to {}", *target));
        QUILLON_TRY(auth::switch_account(*http, base_url, csrf_token, *target, jar));
        push.connection.close();
        QUILLON_ASSIGN_OR_RETURN(push, reopen_on_account(base_url, jar, *target, settings));
    }
    // Refused before the snapshot is awaited: nothing of a live account is read.
    if (auto refused = check_live_account(push.state.current_account, push.state.accounts, config.account.allow_live))
        return std::move(*refused);
    diag::progress("waiting for the account snapshot");
    PushSettings snapshot_settings = settings.push;
    if (config.broker.snapshot_timeout_s)
        snapshot_settings.snapshot_window =
            std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(*config.broker.snapshot_timeout_s * 1000.0)));
    if (auto collected = collect_snapshot(push, snapshot_settings); !collected) {
        // The snapshot that did not come may be another account's: the terminal moved on meanwhile.
        if (config.account.id && push.state.current_account_id() != config.account.id)
            return detail::moved_away(push.state);
        return collected.error();
    }
    // The account list may have changed while the snapshot came (another session switching this login).
    if (config.account.id && push.state.current_account_id() != config.account.id)
        return detail::moved_away(push.state);
    if (auto refused = check_live_account(push.state.current_account, push.state.accounts, config.account.allow_live))
        return std::move(*refused);

    std::optional<std::string> account_id = config.account.id ? config.account.id : push.state.current_account_id();
    // An expired session logs in again with the login read anew from where this one came, so the
    // password is in memory only while it is sent.
    DxTradeHandle::Relogin relogin = [http, base_url, credentials = settings.credentials,
                                      environment = settings.environment,
                                      max_cookies = settings.http.max_cookies]() -> Result<DxTradeHandle::LoggedIn> {
        QUILLON_ASSIGN_OR_RETURN(detail::Login again, detail::load_login(credentials.get(), environment));
        return detail::log_in(*http, base_url, std::move(again), max_cookies);
    };
    auto handle = std::make_shared<DxTradeHandle>(std::move(base_url), std::move(csrf_token),
                                                  std::move(push.tracking_id), std::move(http), std::move(jar),
                                                  std::move(account_id), config.account.allow_live);
    handle->set_relogin(std::move(relogin));

    // Today's fills come from the trade log; while streaming it is read again whenever a push shows
    // an order filled further (the push channel carries no executions).
    BrokerSession session;
    session.state = std::move(push.state);
    if (auto fills = detail::todays_fills(*handle))
        session.state.apply(std::move(*fills));
    else
        diag::notice(fmt::format("today's fills could not be read from the trade log: {}", fills.error().message()));
    // Each read brings the whole day: only the fills new or changed since the last one are sent.
    std::map<std::string, Fill> known;
    for (const Fill& f : session.state.fills) known.emplace(f.execution_id, f);
    FillsReader read_fills = [handle = std::weak_ptr<DxTradeHandle>(handle),
                              known = std::move(known)]() mutable -> Result<BrokerEvent::Fills> {
        auto live = handle.lock();
        if (!live) return Error::io("the session is gone");
        auto fills = detail::todays_fills(*live);
        QUILLON_TRY(fills);
        std::erase_if(fills->fills, [&known](const Fill& f) {
            auto [at, added] = known.try_emplace(f.execution_id, f);
            if (added || at->second != f) {
                at->second = f;
                return false;
            }
            return true;
        });
        return fills;
    };
    session.handle = handle;
    session.streamer = std::make_unique<DxTradeStreamer>(std::move(push.connection), settings.push,
                                                         PushReadState{std::move(push.reader), std::move(push.arrived)},
                                                         push.heartbeat, std::move(read_fills));
    return session;
}

}  // namespace quillon::dxtrade
