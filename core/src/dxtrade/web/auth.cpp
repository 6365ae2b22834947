#include "dxtrade/web/auth.h"

#include <fmt/format.h>

#include "internal/json_text.h"

#include "diag.h"
#include "secret_memory.h"
#include "utf8.h"

namespace quillon::dxtrade::auth {

namespace detail {
namespace {
constexpr const char* kSecChUa = "\"Not(A:Brand\";v=\"99\", \"Google Chrome\";v=\"133\", \"Chromium\";v=\"133\"";
constexpr const char* kPlatform = "\"Linux\"";
constexpr const char* kJson = "application/json; charset=UTF-8";
constexpr const char* kAcceptLanguage = "en-US,en;q=0.9";
constexpr const char* kAcceptEncoding = "gzip, deflate, br, zstd";
}  // namespace
}  // namespace detail

HeaderList page_headers() {
    return {
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
        {"Accept-Language", detail::kAcceptLanguage},
        {"Accept-Encoding", detail::kAcceptEncoding},
        {"Sec-CH-UA", detail::kSecChUa},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", detail::kPlatform},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-User", "?1"},
        {"Upgrade-Insecure-Requests", "1"},
    };
}

namespace detail {
namespace {
// The XHR sets differ only in the CSRF and tracking headers they carry.
HeaderList xhr_headers(std::string_view base_url, const std::string* csrf_token, const std::string* tracking_id,
                       std::string_view cookie_header) {
    HeaderList h{
        {"Content-Type", kJson},
        {"Accept", "*/*"},
        {"Accept-Language", kAcceptLanguage},
        {"Accept-Encoding", kAcceptEncoding},
        {"X-Requested-With", "XMLHttpRequest"},
    };
    if (csrf_token) h.emplace_back("X-CSRF-Token", *csrf_token);
    if (tracking_id) h.emplace_back("X-Atmosphere-tracking-id", *tracking_id);
    h.emplace_back("Sec-CH-UA", kSecChUa);
    h.emplace_back("Sec-CH-UA-Mobile", "?0");
    h.emplace_back("Sec-CH-UA-Platform", kPlatform);
    h.emplace_back("Sec-Fetch-Dest", "empty");
    h.emplace_back("Sec-Fetch-Mode", "cors");
    h.emplace_back("Sec-Fetch-Site", "same-origin");
    h.emplace_back("Origin", std::string(base_url));
    h.emplace_back("Referer", std::string(base_url) + "/");
    h.emplace_back("Cookie", std::string(cookie_header));
    return h;
}
}  // namespace
}  // namespace detail

HeaderList login_headers(std::string_view base_url, std::string_view cookie_header) {
    return detail::xhr_headers(base_url, nullptr, nullptr, cookie_header);
}

HeaderList switch_headers(std::string_view base_url, std::string_view csrf_token, std::string_view cookie_header) {
    std::string csrf(csrf_token);
    return detail::xhr_headers(base_url, &csrf, nullptr, cookie_header);
}

HeaderList operation_headers(std::string_view base_url, std::string_view csrf_token, std::string_view tracking_id,
                             std::string_view cookie_header) {
    std::string csrf(csrf_token), tracking(tracking_id);
    return detail::xhr_headers(base_url, &csrf, &tracking, cookie_header);
}

std::string scrape_csrf_token(std::string_view page) {
    constexpr std::string_view kName = "name=\"csrf\"";
    constexpr std::string_view kContent = "content=\"";
    auto name = page.find(kName);
    if (name == std::string_view::npos) return {};
    auto content = page.find(kContent, name);
    if (content == std::string_view::npos) return {};
    auto start = content + kContent.size();
    auto end = page.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(page.substr(start, end - start));
}

namespace detail {
namespace {

// The longest a byte of text becomes inside a JSON string: "\u001f", or the three bytes of U+FFFD.
constexpr std::size_t kMaxEscapedBytes = 6;

// The length of the UTF-8 sequence starting the text, or 0 when it does not start with one.
std::size_t utf8_sequence(std::string_view text) {
    for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n)
        if (is_utf8(text.substr(0, n))) return n;
    return 0;
}

// Appends text as a JSON string, escaped as the JSON writer does; each byte that starts no UTF-8
// sequence becomes U+FFFD. The caller reserves room, so the buffer never moves.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence(text.substr(i));
            if (n == 0) {
                out += "\xef\xbf\xbd";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xf];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

}  // namespace
}  // namespace detail

std::string login_body(std::string_view username, std::string_view password) {
    // Written into one buffer sized for the worst case, so that no growing leaves a freed copy of
    // part of the password behind, and the JSON writer keeps no copy of it either.
    constexpr std::string_view kPassword = "{\"password\":";
    constexpr std::string_view kUsername = ",\"username\":";
    std::string body;
    body.reserve(kPassword.size() + kUsername.size() + 5 +
                 detail::kMaxEscapedBytes * (username.size() + password.size()));
    body += kPassword;
    detail::append_json_string(body, password);
    body += kUsername;
    detail::append_json_string(body, username);
    body += '}';
    return body;
}

Result<void> login(const HttpClient& http, std::string_view base_url, std::string_view username,
                   std::string_view password, CookieJar& jar) {
    HttpRequest request{"POST", fmt::format("{}/api/auth/login", base_url),
                        login_headers(base_url, jar.to_header_string()), login_body(username, password)};
    const WipeOnExit wipe_body(*request.body);
    HttpResult result = http.send(request);
    if (!result.ok()) return http_error(result.failure(), "login");
    const HttpResponse& response = result.response();
    QUILLON_TRY(jar.merge_from_response(response));
    auto text = response.text();
    QUILLON_TRY(text);
    auto parsed = parse_json(*text);
    if (!parsed) return Error::io(fmt::format("Failed to read JSON: {}", parsed.error().message()));
    const nlohmann::json& answer = *parsed;
    static const nlohmann::json::json_pointer kSuccessful("/loginInfoTO/successful");
    bool ok = false;
    try {
        ok = answer.contains(kSuccessful) && answer.at(kSuccessful).is_boolean() && answer.at(kSuccessful).get<bool>();
    } catch (const nlohmann::json::exception&) {
        ok = false;  // e.g. "loginInfoTO" is an array and the pointer's token is not an index
    }
    if (ok) return {};
    std::string pretty = dump_json(answer, 2);
    return Error::login(fmt::format("Login failed: {}", shown_body(pretty)));
}

Result<void> switch_account(const HttpClient& http, std::string_view base_url, std::string_view csrf_token,
                            std::string_view account_id, CookieJar& jar, SwitchFailure on_failure) {
    HttpRequest request{"POST",
                        fmt::format("{}/api/accounts/switch?accountId={}", base_url, encode_query_value(account_id)),
                        switch_headers(base_url, csrf_token, jar.to_header_string()), std::nullopt};
    HttpResult result = http.send(request);
    if (result.ok()) return jar.merge_from_response(result.response());
    const HttpFailure& failure = result.failure();
    if (!failure.response) return http_error(failure, "account switch");
    QUILLON_TRY(jar.merge_from_response(*failure.response));
    if (on_failure == SwitchFailure::Fail) return http_error(failure);
    diag::line("auth", fmt::format("switch_account got {} for account {}: {}", failure.response->status, account_id,
                                   failure.response->text_or_empty()));
    return {};
}

}  // namespace quillon::dxtrade::auth
