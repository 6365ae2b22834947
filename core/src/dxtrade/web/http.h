// The HTTP client of the DXtrade web session (libcurl behind a pimpl): browser-like settings, a shared
// connection pool, gzip-only decoding, and a failure value for every answer outside 2xx. Redirects are
// never followed: a terminal whose session expired redirects its REST calls to the login page, and a
// call that lands there must fail as such rather than read the page as its answer.
// One client per session; send() may be called from several threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dxtrade/settings.h"
#include "dxtrade/web/cookie_jar.h"
#include "result.h"

namespace quillon::dxtrade {

// Header name/value pairs, in the order they go on the wire.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36";

// Whether the transport may send a request again on its own. libcurl repeats a request whose
// kept-alive connection turns out dead before any answer byte; for a request that changes the
// account (an order, a cancel, a close) that could do it twice.
enum class Delivery {
    MayRepeat,   // pooled connections; the transport may replay on a dead reused one
    AtMostOnce,  // a fresh connection that is never reused: nothing below the caller repeats it
};

struct HttpRequest {
    std::string method = "GET";  // GET, POST, PUT, DELETE
    std::string url;
    HeaderList headers;
    std::optional<std::string> body;  // POST and PUT send an empty body when absent
    Delivery delivery = Delivery::MayRepeat;
};

// One answer, as the server gave it (a redirect is an answer too, never followed).
struct HttpResponse {
    long status = 0;
    std::string url;                        // the URL asked for, as the client normalized it
    HeaderList headers;                     // names as the server wrote them
    std::string body;                       // decoded when the server used gzip
    std::optional<std::string> body_error;  // set when the body could not be received or decoded

    // Every value of a header (case-insensitive name), in order.
    std::vector<std::string> header_values(std::string_view name) const;
    // The body, or Error::Io when it could not be read.
    Result<std::string> text() const;
    // The body, or the empty text when it could not be read.
    std::string text_or_empty() const;
};

// A call that failed: no usable answer (transport), or an answer with a status outside 2xx.
struct HttpFailure {
    // Which bound passed when no answer came in time.
    enum class Timeout { None, Connect, Answer };

    HttpFailure(std::string message, std::optional<HttpResponse> answer)
        : transport_message(std::move(message)), response(std::move(answer)) {}

    std::string transport_message;         // the client's own description when there is no answer
    std::optional<HttpResponse> response;  // the failing answer
    Timeout timeout = Timeout::None;
    std::string method;                  // of the request
    std::string url;                     // the URL asked for
    std::chrono::milliseconds bound{0};  // the bound that passed (set for timeouts)
    // False only when the request surely never reached the server: no connection was made (the
    // name, the connect, the TLS handshake or its bound failed) or it was refused before sending.
    // Every answer, and every failure after the connection, may have reached it.
    bool may_have_arrived = true;
};

class HttpResult {
public:
    HttpResult(HttpResponse response) : v_(std::move(response)) {}
    HttpResult(HttpFailure failure) : v_(std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    const HttpResponse& response() const { return std::get<0>(v_); }
    const HttpFailure& failure() const { return std::get<1>(v_); }

private:
    std::variant<HttpResponse, HttpFailure> v_;
};

// The one conversion of a failed call into Error::Http: for a redirect "the terminal redirected {METHOD}
// {path} to {location}: the session may have expired"; "HTTP {} from {}: {}" (status, URL, body) for
// another failure status; for a bound that passed "could not connect to {url} within {bound}" or
// "no answer from {url} within {bound}", after "{step} timed out: " when a step is named; the
// client's own description otherwise.
Error http_error(const HttpFailure& failure, std::string_view step = {});

// A server's text as it may be shown to the user: the values of members or parameters named like
// password, passwd or secret replaced by "***" (a terminal or proxy may echo the login request), and
// cut to kShownBodyLimit bytes with a note of the whole size.
inline constexpr std::size_t kShownBodyLimit = 2048;
std::string shown_body(std::string_view body);

// The short description used in diagnostics and short-locate errors: "{}: status code {}" (URL,
// status), plus " (to {location})" for a redirect; the client's own description otherwise.
std::string describe(const HttpFailure& failure);

// A query value percent-encoded: everything but ASCII letters, digits and "-._~" as %XX.
std::string encode_query_value(std::string_view value);

class HttpClient {
public:
    // TLS verifies the peer and its host name against the system CAs, or the file named by
    // SSL_CERT_FILE when set. No proxy is used, whatever the environment says.
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocks until the answer or a transport failure; a redirect is not followed (a failure).
    HttpResult send(const HttpRequest& request) const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::dxtrade
