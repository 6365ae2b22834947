// The browser-like side of the DXtrade web session: the four header sets every request carries,
// the CSRF token scraped from the terminal page, the login request and the account-switch request.
// Free functions over an HttpClient and a CookieJar; the caller owns (and locks) the jar.
#pragma once

#include <string>
#include <string_view>

#include "dxtrade/web/cookie_jar.h"
#include "dxtrade/web/http.h"
#include "result.h"

namespace quillon::dxtrade::auth {

// The terminal page fetch (a browser navigation).
HeaderList page_headers();
// The login request: no CSRF or tracking header.
HeaderList login_headers(std::string_view base_url, std::string_view cookie_header);
// The account-switch request.
HeaderList switch_headers(std::string_view base_url, std::string_view csrf_token, std::string_view cookie_header);
// Every REST operation of the handle.
HeaderList operation_headers(std::string_view base_url, std::string_view csrf_token, std::string_view tracking_id,
                             std::string_view cookie_header);

// The content of the first content="..." after the first name="csrf" of the page; empty when any
// of the three searches fails.
std::string scrape_csrf_token(std::string_view page);

// The login body: {"password":...,"username":...}.
std::string login_body(std::string_view username, std::string_view password);

// Posts the login and merges the answer's cookies into jar. Error::Http (failed call, a jar
// past its cookie limit), Error::Io
// "Failed to read JSON: {}" (answer not JSON) or Error::Login "Login failed: {}" (the answer
// pretty-printed) unless "/loginInfoTO/successful" is the boolean true.
Result<void> login(const HttpClient& http, std::string_view base_url, std::string_view username,
                   std::string_view password, CookieJar& jar);

// How a switch answered with a status of 400 or above is taken.
enum class SwitchFailure {
    Tolerate,  // logged as "[auth] switch_account got {} for account {}: {}", reported as success
    Fail,      // reported as Error::Http by the HTTP failure conversion
};

// POST {base_url}/api/accounts/switch?accountId={id} with the switch headers (cookies from jar as it is
// now) and no body; the answer's cookies are merged into jar, failing answers included. Error::Http when
// no answer was obtained, or for a failing answer under SwitchFailure::Fail.
Result<void> switch_account(const HttpClient& http, std::string_view base_url, std::string_view csrf_token,
                            std::string_view account_id, CookieJar& jar,
                            SwitchFailure on_failure = SwitchFailure::Tolerate);

}  // namespace quillon::dxtrade::auth
