/*
 * Words an intention for the user by visiting its payload, with order tickets leaving their text
 * to front::ticket_summary. A kind added to the payload does not compile until it has a text here.
 */
#include "intention.h"

#include <fmt/format.h>

#include "order_ticket.h"

namespace quillon::tui {

namespace {

// One text per kind; Quit and Reconnect have none.
struct Describe {
    std::string operator()(const Intention::Quit&) const { return {}; }
    // Empty because the screen's loop shows its own "reconnecting" text in place of this one.
    std::string operator()(const Intention::Reconnect&) const { return {}; }
    std::string operator()(const Intention::SendTicket& i) const { return front::ticket_summary(i.ticket); }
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
