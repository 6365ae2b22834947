#include "dxtrade/web/cookie_jar.h"

#include <fmt/format.h>

#include "dxtrade/web/http.h"
#include "text.h"

namespace quillon::dxtrade {

Result<void> CookieJar::merge_set_cookie(std::string_view header_value) {
    std::string_view pair = header_value.substr(0, header_value.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) return {};
    std::string name(trim(pair.substr(0, eq)));
    if (cookies_.size() >= max_cookies_ && !cookies_.contains(name))
        return Error::http(fmt::format("the web terminal set more than {} cookies", max_cookies_));
    cookies_[std::move(name)] = std::string(trim(pair.substr(eq + 1)));
    return {};
}

Result<void> CookieJar::merge_from_response(const HttpResponse& response) {
    for (const auto& value : response.header_values("set-cookie")) QUILLON_TRY(merge_set_cookie(value));
    return {};
}

std::string CookieJar::to_header_string() const {
    std::string out;
    for (const auto& [name, value] : cookies_) {
        if (!out.empty()) out += "; ";
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

}  // namespace quillon::dxtrade
