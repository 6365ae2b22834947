// The web session's cookie store: cookie name -> value, filled from the "set-cookie" headers of the
// page, login and account-switch answers and sent back as one "Cookie" header. Attributes (path,
// domain, expiry) are not kept and nothing is ever removed. Not synchronised: the owner locks it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace quillon::dxtrade {

struct HttpResponse;

class CookieJar {
public:
    // Takes every "set-cookie" header of the answer, in order: the text before the first ";" is
    // "name=value" (both trimmed) and replaces a cookie of that name; text without "=" is ignored.
    void merge_from_response(const HttpResponse& response);
    // One "set-cookie" header value, by the same rule.
    void merge_set_cookie(std::string_view header_value);

    // "name=value" pairs joined with "; " in the map's order; empty when the jar is empty.
    std::string to_header_string() const;

    const std::unordered_map<std::string, std::string>& cookies() const { return cookies_; }

private:
    std::unordered_map<std::string, std::string> cookies_;
};

}  // namespace quillon::dxtrade
