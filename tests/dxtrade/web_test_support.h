// Shared pieces of the web-session tests: the simulated terminal served on a loopback push server,
// a handle logged in to it without going through connect, and helpers for recorded requests.
#pragma once

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/handle.h"
#include "dxtrade/push_server.h"
#include "dxtrade/web/http.h"
#include "dxtrade/web_terminal.h"
#include "support/scoped_env.h"
#include "support/temp_files.h"

namespace quillon::dxtrade::web_testing {

using sim::dxtrade::ForcedAnswer;
using sim::dxtrade::PushServer;
using sim::dxtrade::SimHttpRequest;
using sim::dxtrade::WebAccount;
using sim::dxtrade::WebScenario;
using sim::dxtrade::WebTerminal;

inline constexpr const char* kTrackingId = "0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5";

// Two paper accounts and a live one; the session starts on the first.
inline WebScenario default_scenario() {
    WebScenario s;
    WebAccount demo;
    demo.id = "1001";
    demo.account_code = "DEMO1";
    demo.metrics_json = R"({"equity":25000.5,"availableFunds":20000.0})";
    demo.positions_json =
        R"([{"uid":"p1","accountId":"1001","positionKey":{"instrumentId":"77","positionCode":"PC1"},"quantity":10,"symbol":"AAPL"}])";
    demo.orders_json = R"([{"orderId":"o1","orderChainId":"c1","quantity":-5,"status":"WORKING","instrument":"AAPL"}])";
    demo.history_json =
        R"([{"orderId":"h1","orderChainId":"hc1","quantity":3,"status":"COMPLETED","instrument":"MSFT"}])";
    WebAccount second = demo;
    second.id = "1002";
    second.account_code = "DEMO2";
    second.metrics_json = R"({"equity":500.0})";
    second.positions_json = "[]";
    second.orders_json = "[]";
    WebAccount live;
    live.id = "2001";
    live.account_code = "LIVE1";
    live.paper_money = false;
    live.positions_json = "[]";
    s.accounts = {demo, second, live};
    s.current_account = "1001";
    return s;
}

// A push server with the web terminal attached to it.
struct SimTerminal {
    explicit SimTerminal(WebScenario scenario = default_scenario(), PushServer::Options options = {})
        : terminal(std::move(scenario)), server(std::move(options)) {
        terminal.attach(server);
    }
    // Declared first so it goes last: the server's threads run the terminal's handlers until the
    // server has stopped.
    WebTerminal terminal;
    PushServer server;
};

// A handle as connect would build it after logging in to the simulated terminal.
inline std::shared_ptr<DxTradeHandle> logged_in_handle(const SimTerminal& sim,
                                                       std::optional<std::string> account_id = "1001") {
    CookieJar jar;
    EXPECT_TRUE(jar.merge_set_cookie("DXSESSION=sim-login-session"));
    EXPECT_TRUE(jar.merge_set_cookie("JSESSIONID=sim-page-session"));
    return std::make_shared<DxTradeHandle>(sim.server.base_url(), "sim-csrf-token", kTrackingId,
                                           std::make_shared<const HttpClient>(), std::move(jar), std::move(account_id),
                                           false);
}

// Header names of a recorded request, without the ones the HTTP library adds by itself.
inline std::vector<std::string> sent_header_names(const SimHttpRequest& request) {
    std::vector<std::string> out;
    for (const auto& [name, value] : request.headers) {
        if (name == "Host" || name == "User-Agent" || name == "Content-Length") continue;
        out.push_back(name);
    }
    return out;
}

inline std::vector<std::string> names_of(const HeaderList& headers) {
    std::vector<std::string> out;
    for (const auto& [name, value] : headers) out.push_back(name);
    return out;
}

inline std::string header_of(const SimHttpRequest& request, std::string_view name) {
    return sim::dxtrade::header_value(request.headers, name).value_or("<absent>");
}

using test_support::ScopedEnv;
using test_support::TempFile;

}  // namespace quillon::dxtrade::web_testing
