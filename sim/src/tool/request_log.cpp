/*
 * Writes what the simulated servers received to the log as one JSON object per line. Each flush
 * asks the given servers for what came in after the positions remembered from the last one, writes
 * it and moves those positions on, so repeated calls do not write an entry twice. Lines are
 * grouped by source, TWS first, then HTTP, then push, and not sorted by time across them. The
 * masking helpers run on the way out, so the servers' own records keep the real values.
 */
#include "tool/request_log.h"

#include <strings.h>

#include <algorithm>
#include <map>

#include "tws/tws_requests.h"

namespace quillon::sim::tool {

namespace {
constexpr int kPlaceOrder = 3;  // the client's message id
}  // namespace

// Splits at ';' and cuts each piece at its first '=', so a value that itself holds '=' is still
// masked whole: "a=1; b=x=y" gives "a=***; b=***". The space after ';' belongs to the next piece
// and is kept, and a piece without '=' is copied as it is.
std::string mask_cookie_values(const std::string& header) {
    std::string out;
    std::size_t start = 0;
    // The <= lets a header that ends in ';' run once more with an empty piece, which adds nothing;
    // the break then ends the loop.
    while (start <= header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        const std::string pair = header.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        out += eq == std::string::npos ? pair : pair.substr(0, eq + 1) + "***";
        if (end == header.size()) break;
        out += ';';
        start = end + 1;
    }
    return out;
}

std::string mask_password(const std::string& body) {
    // With false as its third argument, parse returns a discarded value instead of throwing on bad
    // JSON. That value is not an object, so the body is returned unchanged. A masked body is
    // written anew, so its spacing and key order may differ from what the client sent.
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("password")) return body;
    j["password"] = "***";
    return j.dump();
}

std::optional<std::string> request_id_of(const std::string& body) {
    const auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("requestId");
    // A numeric id counts as none: get<std::string>() would throw on it.
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

RequestLog::RequestLog(const std::string& path) {
    // Append mode keeps the lines of earlier runs. With an empty path the stream stays closed, and
    // flush returns at once.
    if (!path.empty()) out_.open(path, std::ios::app);
}

void RequestLog::flush(const tws::TwsServer* tws_server, const dxtrade::WebTerminal* terminal,
                       const dxtrade::PushServer* push) {
    if (!out_.is_open()) return;
    if (tws_server) {
        auto log = tws_server->log_since(tws_seen_);
        tws_seen_ = log.next;
        for (const auto& e : log.entries) {
            nlohmann::ordered_json line = {{"broker", "tws"},
                                           {"connection", e.connection},
                                           {"client_id", e.client_id},
                                           {"message_id", e.message_id},
                                           {"fields", e.fields}};
            // A placeOrder also shows its contract and order fields by name, as received.
            if (e.message_id == kPlaceOrder) {
                nlohmann::ordered_json order = nlohmann::ordered_json::object();
                // A message too short to hold a field gives an empty text for it, so each order
                // line has the same keys.
                for (const auto& f : tws::detail::place_order::kLoggedFields)
                    order[std::string(f.name)] = f.index < e.fields.size() ? e.fields[f.index] : std::string();
                line["order"] = std::move(order);
            }
            write(line);
        }
    }
    if (terminal) {
        auto requests = terminal->requests_since(http_seen_);
        http_seen_ = requests.next;
        for (const auto& r : requests.entries) {
            // An array of [name, value] pairs and not an object, so that repeated headers and
            // their order survive.
            nlohmann::ordered_json headers = nlohmann::ordered_json::array();
            for (const auto& [name, value] : r.headers) {
                const bool cookie = name.size() == 6 && ::strncasecmp(name.c_str(), "cookie", 6) == 0;
                headers.push_back({name, cookie ? mask_cookie_values(value) : value});
            }
            nlohmann::ordered_json line{
                {"broker", "dxtrade"}, {"kind", "http"},
                {"method", r.method},  {"target", r.target},
                {"headers", headers},  {"body", r.path == "/api/auth/login" ? mask_password(r.body) : r.body}};
            // An order's or a close's own id, so a repeated one stands out in the log.
            if (auto id = request_id_of(r.body)) line["request_id"] = *id;
            write(line);
        }
    }
    if (push) {
        // Connections and messages are known by number, so those the server dropped as too old
        // are not written again under another one.
        std::map<std::size_t, std::size_t> seen;  // by connection number: messages written
        for (const auto& c : push->connections()) {
            auto known = push_seen_.find(c.number);
            if (known == push_seen_.end()) {
                write({{"broker", "dxtrade"},
                       {"kind", "upgrade"},
                       {"connection", c.number},
                       {"path", c.path},
                       {"query", c.query}});
                known = push_seen_.emplace(c.number, 0).first;
            }
            // Number of the oldest message still held. With 10 received and 4 kept it is 6: if 8
            // were written, the loop starts at 8, which is received[2]; if only 3 were, it starts
            // at 6, and messages 3 to 5 are skipped.
            const std::size_t kept_from = c.received_total - c.received.size();
            for (std::size_t n = std::max(known->second, kept_from); n < c.received_total; ++n)
                write({{"broker", "dxtrade"},
                       {"kind", "push"},
                       {"connection", c.number},
                       {"message", c.received[n - kept_from]}});
            // Recorded even with no messages yet, or the next flush would write the upgrade line
            // again.
            seen.emplace(c.number, c.received_total);
        }
        // Only connections the server still keeps are remembered.
        push_seen_ = std::move(seen);
    }
    out_.flush();
}

void RequestLog::write(const nlohmann::ordered_json& line) {
    // The replace handler puts U+FFFD for bytes that are not UTF-8, where the default one would
    // throw. The indent of -1 keeps the object on one line.
    out_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace quillon::sim::tool
