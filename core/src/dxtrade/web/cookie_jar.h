// The web session's cookie store: cookie name -> value, filled from the "set-cookie" headers of the
// page, login and account-switch answers and sent back as one "Cookie" header. Attributes (path,
// domain, expiry) are not kept and nothing is ever removed, so the number of cookies is bounded:
// a terminal that sets more than a browser keeps for one site is broken or hostile. Not
// synchronised: the owner locks it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dxtrade/settings.h"
#include "result.h"

namespace quillon::dxtrade {

struct HttpResponse;

class CookieJar {
public:
    explicit CookieJar(std::size_t max_cookies = kDefaultMaxCookies) : max_cookies_(max_cookies) {}

    // Takes every "set-cookie" header of the answer, in order: the text before the first ";" is
    // "name=value" (both trimmed) and replaces a cookie of that name; text without "=" is ignored.
    // A cookie that would make the jar hold more than max_cookies is not taken and fails the
    // merge: Error::Http "the web terminal set more than N cookies".
    Result<void> merge_from_response(const HttpResponse& response);
    // One "set-cookie" header value, by the same rule.
    Result<void> merge_set_cookie(std::string_view header_value);

    // "name=value" pairs joined with "; " in the map's order; empty when the jar is empty.
    std::string to_header_string() const;

    const std::unordered_map<std::string, std::string>& cookies() const { return cookies_; }

private:
    std::size_t max_cookies_;
    std::unordered_map<std::string, std::string> cookies_;
};

}  // namespace quillon::dxtrade
