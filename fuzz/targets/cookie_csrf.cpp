#include <string>

#include "dxtrade/push_handshake.h"
#include "dxtrade/web/auth.h"
#include "dxtrade/web/cookie_jar.h"
#include "dxtrade/web/http.h"
#include "targets.h"
#include "targets/lines.h"

namespace quillon::fuzz {

void cookie_csrf(std::string_view input) {
    (void)dxtrade::auth::scrape_csrf_token(input);

    dxtrade::CookieJar jar;
    dxtrade::HttpResponse response;
    response.status = 200;
    for (std::string_view line : split_on(input, "\n")) {
        // Past its cookie limit the jar refuses the rest; what it kept still goes back out below.
        (void)jar.merge_set_cookie(line);
        response.headers.emplace_back(line.size() % 2 ? "Set-Cookie" : "set-cookie", std::string(line));
    }
    dxtrade::CookieJar from_response;
    (void)from_response.merge_from_response(response);
    // Where the cookies go back out: the REST headers and the push channel's upgrade request.
    const std::string header = jar.to_header_string();
    (void)dxtrade::auth::operation_headers("https://demo.example", "csrf", "tracking", header);
    (void)dxtrade::build_upgrade_request("https://demo.example", header);
    (void)dxtrade::build_upgrade_request(std::string(input.substr(0, input.find('\n'))), header);
}

}  // namespace quillon::fuzz
