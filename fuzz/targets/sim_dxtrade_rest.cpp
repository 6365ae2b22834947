#include <string>

#include "dxtrade/web_terminal.h"
#include "targets.h"
#include "targets/lines.h"

namespace quillon::fuzz {

namespace {
using namespace sim::dxtrade;

// Two accounts with a position, a working order and finished history each, quotes to trade at and a
// desk that lends one symbol: every request handler has something to work on. The session check is
// off so that inputs reach the handlers without first logging in.
WebScenario scenario() {
    WebScenario s;
    s.check_session = false;
    WebAccount a;
    a.id = "1001";
    a.account_code = "DEMO1";
    a.positions_json =
        R"([{"uid":"p1","accountId":"1001","positionKey":{"instrumentId":"1234","positionCode":"PC1"},"quantity":10,"cost":1900.0,"symbol":"AAPL"}])";
    a.orders_json =
        R"([{"orderId":"501","orderChainId":"501","accountId":"1001","instrument":"MSFT","quantity":5,"limitPrice":400.0,"type":"LIMIT","side":"BUY","status":"WORKING","timeInForce":"DAY"}])";
    WebAccount b = a;
    b.id = "1002";
    b.account_code = "LIVE2";
    b.paper_money = false;
    s.accounts = {a, b};
    s.current_account = "1001";
    s.quotes = {{"AAPL", 189.95, 190.05, 0.01}, {"MSFT", 414.9, 415.1, 0.05}};
    s.locate_destinations = {"SIM-LOCATE"};
    s.locate_offers = {{"GME", LocateOffer{300, 0.05, std::chrono::seconds(60), "SIM-LOCATE"}}};
    s.gzip_paths = {"/api/suggest"};
    s.redirect_paths = {"/api/marketdata"};
    return s;
}

// "METHOD target" on the first line, then "Name: value" header lines up to an empty line, then the body.
SimHttpRequest parse_request(std::string_view text) {
    SimHttpRequest request;
    const auto head_end = text.find("\n\n");
    std::string_view head = text.substr(0, head_end);
    if (head_end != std::string_view::npos) request.body = std::string(text.substr(head_end + 2));
    auto lines = split_on(head, "\n");
    const std::string_view first = lines.front();
    const auto space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    request.target = space == std::string_view::npos ? "" : std::string(first.substr(space + 1));
    const auto q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = lines[i].substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        request.headers.emplace_back(std::string(lines[i].substr(0, colon)), std::string(value));
    }
    return request;
}
}  // namespace

void sim_dxtrade_rest(std::string_view input) {
    WebTerminal terminal(scenario());
    std::size_t pushed = 0;
    terminal.set_push_sink([&pushed](const std::string& frame) { pushed += frame.size(); });
    for (std::string_view text : split_on(input, "\n====\n")) {
        const SimHttpRequest request = parse_request(text);
        (void)parse_cookie_header(header_value(request.headers, "Cookie").value_or(""));
        (void)terminal.handle(request);
    }
}

}  // namespace quillon::fuzz
