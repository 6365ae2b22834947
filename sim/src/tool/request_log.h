// The --log file of quillon-sim: what the servers received since the last flush, appended as JSON lines
// ("broker" tws or dxtrade; DXtrade lines have "kind" http, upgrade or push, and an order's or close's
// "request_id"), with passwords in login bodies and cookie values masked.
#pragma once

#include <cstddef>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dxtrade/push_server.h"
#include "dxtrade/web_terminal.h"
#include "tws/tws_server.h"

namespace quillon::sim::tool {

// A Cookie header with every value replaced: the log shows which cookies a client sent, not the
// session they carry.
std::string mask_cookie_values(const std::string& header);
// A JSON login body with its password replaced; other bodies as they are.
std::string mask_password(const std::string& body);
// The "requestId" text of a JSON body (an order, a close); none for other bodies.
std::optional<std::string> request_id_of(const std::string& body);

class RequestLog {
public:
    // An empty path logs nothing.
    explicit RequestLog(const std::string& path);
    bool ok() const { return out_.is_open() && out_.good(); }

    // Appends what each given server (null: none) received since the last call.
    void flush(const tws::TwsServer* tws_server, const dxtrade::WebTerminal* terminal, const dxtrade::PushServer* push);

private:
    void write(const nlohmann::ordered_json& line);

    std::ofstream out_;
    // What was written: the number of the next TWS message and HTTP request to write, and for each
    // push connection the server keeps (by its number) how many of its messages.
    std::size_t tws_seen_ = 0;
    std::size_t http_seen_ = 0;
    std::map<std::size_t, std::size_t> push_seen_;
};

}  // namespace quillon::sim::tool
