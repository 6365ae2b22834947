#include "dxtrade/web/http.h"

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <zlib.h>

#include "seconds_text.h"
#include "text.h"

namespace quillon::dxtrade {

namespace detail {
namespace {

// A header line or a part of one: blanks before it, blanks and the line end after it.
std::string_view trim_header(std::string_view s) { return trim_back(trim_front(s, " \t"), " \t\r\n"); }

// What the header callback collects over the answers of one call (an interim 1xx answer included).
struct Collected {
    long status = 0;
    HeaderList headers;  // of the latest answer
    bool headers_complete = false;
    std::string body;  // of the latest answer
    std::size_t max_body = 0;
    bool body_too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer begins: forget the interim one's headers and body.
        c->headers.clear();
        c->body.clear();
        c->headers_complete = false;
        c->status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos)
            c->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        return size * count;
    }
    std::string_view t = trim_header(line);
    if (t.empty()) {
        c->headers_complete = true;
        return size * count;
    }
    auto colon = t.find(':');
    if (colon != std::string_view::npos) {
        c->headers.emplace_back(std::string(trim_header(t.substr(0, colon))),
                                std::string(trim_header(t.substr(colon + 1))));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    if (c->body.size() + size * count > c->max_body) {
        c->body_too_large = true;
        return 0;  // a short count ends the transfer
    }
    c->body.append(data, size * count);
    return size * count;
}

// The path of a URL, without scheme, host or query: what a redirect text names.
std::string path_of(std::string_view url) {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        const auto slash = url.find('/');
        url = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
    }
    return std::string(url.substr(0, url.find('?')));
}

// Where a redirect points, as the server wrote it ("(none)" without a Location header).
std::string location_of(const HttpResponse& r) {
    auto values = r.header_values("Location");
    return values.empty() ? std::string("(none)") : std::string(first_chars_by_lead_bytes(values.back(), 200));
}

std::string too_large(std::size_t limit) { return fmt::format("the answer is larger than {} bytes", limit); }

// Inflates a gzip body; the error text on failure.
std::optional<std::string> gunzip(const std::string& in, std::string& out, std::size_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::string("error decoding response body: zlib init failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::array<char, 16384> buf;
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = buf.size();
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(buf.data(), buf.size() - zs.avail_out);
        if (out.size() > limit) {  // a small body may inflate without end
            inflateEnd(&zs);
            out.clear();
            return too_large(limit) + " once decoded";
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            rc = Z_BUF_ERROR;  // input ended before the stream did
            break;
        }
    }
    std::string msg = zs.msg ? zs.msg : "truncated gzip stream";
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return "error decoding response body: " + msg;
    return std::nullopt;
}

// The transport failures that come before the request is written: no name, no connection, no TLS
// session, a URL or protocol refused. Anything later may have reached the server.
bool before_sending(CURLcode rc) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_FAILED_INIT: return true;
        default: return false;
    }
}

HttpFailure not_sent(const HttpRequest& request, std::string message) {
    HttpFailure failure{std::move(message), std::nullopt};
    failure.method = request.method;
    failure.url = request.url;
    failure.may_have_arrived = false;
    return failure;
}

// libcurl's own memory, wiped before it is freed: the request it assembles in its buffers holds
// the login body (the password) and the session cookies, and it frees them once sent.
void wiping_free(void* block) {
    if (!block) return;
    ::explicit_bzero(block, ::malloc_usable_size(block));
    std::free(block);
}
void* plain_malloc(std::size_t size) { return std::malloc(size); }
void* plain_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
// Always a new block, so the old one is wiped rather than left behind by a moving realloc.
void* wiping_realloc(void* block, std::size_t size) {
    if (!block) return std::malloc(size);
    void* grown = std::malloc(std::max<std::size_t>(size, 1));
    if (!grown) return nullptr;
    std::memcpy(grown, block, std::min(size, ::malloc_usable_size(block)));
    wiping_free(block);
    return grown;
}
char* plain_strdup(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

struct CurlGlobal {
    CurlGlobal() {
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, plain_malloc, wiping_free, wiping_realloc, plain_strdup,
                             plain_calloc);
    }
};

void ensure_curl_global() {
    static CurlGlobal global;
    (void)global;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

}  // namespace
}  // namespace detail

class HttpClient::Impl {
public:
    explicit Impl(HttpClientOptions options) : options_(options) {
        detail::ensure_curl_global();
        if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) ca_file_ = ca;
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Impl() { curl_share_cleanup(share_); }

    HttpResult send(const HttpRequest& request) const;

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks_[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
    }

    HttpClientOptions options_;
    std::string ca_file_;
    CURLSH* share_ = nullptr;
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> locks_;
};

HttpResult HttpClient::Impl::send(const HttpRequest& request) const {
    std::unique_ptr<CURL, detail::EasyDeleter> easy(curl_easy_init());
    if (!easy) return detail::not_sent(request, "Failed to create an HTTP transfer");
    CURL* h = easy.get();

    // Build the header list; a value that cannot go on the wire fails the call before sending.
    curl_slist* raw = nullptr;
    for (const auto& [name, value] : request.headers) {
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
            name.find_first_of(std::string_view(":\r\n\0 ", 5)) != std::string::npos || name.empty()) {
            curl_slist_free_all(raw);
            return detail::not_sent(request, fmt::format("builder error: invalid value for header {}", name));
        }
        // "Name;" is libcurl's way to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(raw, line.c_str());
        if (!grown) {
            curl_slist_free_all(raw);
            return detail::not_sent(request, "Failed to build the header list");
        }
        raw = grown;
    }
    std::unique_ptr<curl_slist, detail::SlistDeleter> list(curl_slist_append(raw, "Expect:"));  // no 100-continue

    detail::Collected collected;
    collected.max_body = options_.max_body_bytes;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
    // A redirect is the terminal's answer, never followed: after an expired session every REST call
    // is redirected to the login page, whose page must not pass for the call's answer.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // The web terminal is HTTP(S) only: a file:// or other URL is refused.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, options_.max_idle_connections);
    if (request.delivery == Delivery::AtMostOnce) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Bodies arrive raw; gzip alone is decoded below, whatever Accept-Encoding advertised.
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the transfer's own cookie engine, starting empty
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &detail::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &collected);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &detail::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);

    static const std::string kEmpty;
    const std::string& body = request.body ? *request.body : kEmpty;
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        if (request.method == "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        }
    }

    CURLcode rc = curl_easy_perform(h);

    auto failed = [&](std::string message, std::optional<HttpResponse> answer) {
        HttpFailure failure{std::move(message), std::move(answer)};
        failure.method = request.method;
        failure.url = request.url;
        return failure;
    };

    // libcurl's detailed text of the failure when it wrote one, else the text of its code.
    auto transport_text = [&] { return errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc)); };

    // An error after a complete final header block is a body that could not be read; anything else
    // is a transport failure.
    bool final_answer = collected.headers_complete && collected.status >= 200;
    if (rc == CURLE_OPERATION_TIMEDOUT && !final_answer) {
        // Which bound passed: a connection made means the whole-request one; otherwise (a reused
        // connection has no connect time) the elapsed time tells, the connect bound passing first
        // only when it is the shorter one. libcurl's clock may stop just short of the bound.
        curl_off_t elapsed_us = 0, connected_us = 0;
        curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &elapsed_us);
        curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected_us);
        const auto request_us = static_cast<curl_off_t>(options_.request_timeout.count()) * 1000;
        const bool whole_request = connected_us > 0 || options_.connect_timeout >= options_.request_timeout ||
                                   elapsed_us * 10 >= request_us * 9;
        HttpFailure failure = failed(transport_text(), std::nullopt);
        failure.timeout = whole_request ? HttpFailure::Timeout::Answer : HttpFailure::Timeout::Connect;
        failure.bound = whole_request ? options_.request_timeout : options_.connect_timeout;
        failure.may_have_arrived = whole_request;
        return failure;
    }
    if (rc != CURLE_OK && !final_answer) {
        HttpFailure failure = failed(transport_text(), std::nullopt);
        failure.may_have_arrived = !detail::before_sending(rc);
        return failure;
    }

    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status == 0) response.status = collected.status;
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective ? effective : request.url;
    response.headers = std::move(collected.headers);
    if (rc != CURLE_OK) {
        response.body_error = collected.body_too_large ? detail::too_large(options_.max_body_bytes) : transport_text();
    } else {
        auto encoding = response.header_values("Content-Encoding");
        if (!encoding.empty() && iequals(detail::trim_header(encoding.back()), "gzip")) {
            std::string decoded;
            if (auto err = detail::gunzip(collected.body, decoded, options_.max_body_bytes)) {
                response.body_error = *err;
            } else {
                response.body = std::move(decoded);
            }
        } else {
            response.body = std::move(collected.body);
        }
    }
    if (response.status < 200 || response.status >= 300) return failed(std::string(), std::move(response));
    return response;
}

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) out.push_back(v);
    return out;
}

Result<std::string> HttpResponse::text() const {
    if (body_error) return Error::io(*body_error);
    return body;
}

std::string HttpResponse::text_or_empty() const { return body_error ? std::string() : body; }

Error http_error(const HttpFailure& failure, std::string_view step) {
    if (failure.timeout != HttpFailure::Timeout::None) {
        std::string what =
            failure.timeout == HttpFailure::Timeout::Connect
                ? fmt::format("could not connect to {} within {}", failure.url, seconds_text(failure.bound))
                : fmt::format("no answer from {} within {}", failure.url, seconds_text(failure.bound));
        return Error::http(step.empty() ? what : fmt::format("{} timed out: {}", step, what));
    }
    if (!failure.response) return Error::http(failure.transport_message);
    const HttpResponse& r = *failure.response;
    if (r.status >= 300 && r.status < 400)
        return Error::http(fmt::format("the terminal redirected {} {} to {}: the session may have expired",
                                       failure.method, detail::path_of(r.url), detail::location_of(r)));
    return Error::http(fmt::format("HTTP {} from {}: {}", r.status, r.url, shown_body(r.text_or_empty())));
}

std::string shown_body(std::string_view body) {
    // Masked on a window a little larger than what is shown, so a value cut at the window's end
    // lies beyond the part kept.
    std::string text(body.substr(0, 2 * kShownBodyLimit));
    static const std::regex json_member(R"rx(("[^"]*(password|passwd|secret)[^"]*"\s*:\s*)"(?:[^"\\]|\\.)*")rx",
                                        std::regex::icase);
    static const std::regex form_field(R"rx(((password|passwd|secret)[A-Za-z_]*=)[^&\s"]*)rx", std::regex::icase);
    text = std::regex_replace(text, json_member, "$1\"***\"");
    text = std::regex_replace(text, form_field, "$1***");
    if (body.size() <= kShownBodyLimit && text.size() <= kShownBodyLimit) return text;
    std::size_t cut = std::min(text.size(), kShownBodyLimit);
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    return fmt::format("{}... ({} bytes in all)", text.substr(0, cut), body.size());
}

std::string describe(const HttpFailure& failure) {
    if (!failure.response) return failure.transport_message;
    const HttpResponse& r = *failure.response;
    std::string text = fmt::format("{}: status code {}", r.url, r.status);
    if (r.status >= 300 && r.status < 400) text += fmt::format(" (to {})", detail::location_of(r));
    return text;
}

std::string encode_query_value(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>(options)) {}
HttpClient::~HttpClient() = default;

HttpResult HttpClient::send(const HttpRequest& request) const { return impl_->send(request); }

}  // namespace quillon::dxtrade
