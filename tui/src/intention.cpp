#include "intention.h"

#include <fmt/format.h>

#include "figure_text.h"

namespace quillon::tui {

namespace {

// One text per kind; Quit and Reconnect have none.
struct Describe {
    std::string operator()(const Intention::Quit&) const { return {}; }
    std::string operator()(const Intention::Reconnect&) const { return {}; }
    std::string operator()(const Intention::PlaceOrder& i) const {
        std::string out = fmt::format("{} {} {} {}", i.side, front::quantity_text(i.quantity), i.symbol, i.order_type);
        if (i.limit_price) out += " " + front::price_text(*i.limit_price);
        return out;
    }
    std::string operator()(const Intention::CancelOrder& i) const {
        return fmt::format("cancel order {} ({})", i.order_chain_id, i.symbol);
    }
    std::string operator()(const Intention::ClosePosition& i) const {
        return fmt::format("close {} ({})", i.symbol, i.position_code);
    }
    std::string operator()(const Intention::Search& i) const { return fmt::format("search \"{}\"", i.text); }
    std::string operator()(const Intention::SwitchAccount& i) const { return fmt::format("switch to {}", i.account); }
    std::string operator()(const Intention::LookupInstrument& i) const {
        return fmt::format("instrument {}", i.symbol);
    }
    std::string operator()(const Intention::Subscribe&) const { return "quotes"; }
};

}  // namespace

std::string Intention::describe() const { return std::visit(Describe{}, payload); }

}  // namespace quillon::tui
