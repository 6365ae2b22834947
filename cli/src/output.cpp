// Placeholder bodies, replaced by the real renderers.
#include "output.h"

namespace quillon::cli {

std::string status_json(const DocHeader&, const AppState&) { return {}; }
std::string positions_json(const DocHeader&, const AppState&) { return {}; }
std::string orders_json(const DocHeader&, const AppState&) { return {}; }
std::string accounts_json(const DocHeader&, const AppState&) { return {}; }
std::string confirmation_question(const OrderIntent&) { return {}; }
std::string order_json(const DocHeader&, const OrderIntent&, const std::optional<std::string>&,
                       const std::optional<std::string>&) {
    return {};
}
std::string search_json(const DocHeader&, std::string_view, const std::vector<SymbolSuggest>&) { return {}; }
std::string search_text(const std::vector<SymbolSuggest>&) { return {}; }
std::string instrument_json(const DocHeader&, const Instrument&) { return {}; }
std::string instrument_text(const Instrument&) { return {}; }
std::string quote_json(const DocHeader&, const PriceQuote&) { return {}; }
std::string quote_text(const PriceQuote&) { return {}; }
std::string locate_json(const DocHeader&, const ShortLocateRequest&) { return {}; }
std::string locate_text(const ShortLocateRequest&) { return {}; }
std::string event_json(const DocHeader&, const BrokerEvent&, const AppState&) { return {}; }
std::string event_text(const BrokerEvent&, const AppState&) { return {}; }
std::string history_order_json(const DocHeader&, const Order&) { return {}; }

}  // namespace quillon::cli
