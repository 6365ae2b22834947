/*
 * Carries out one intention by visiting its payload: the overload for the kind held makes the
 * broker call and passes the result to the view model. Only an instrument look-up can give back a
 * further intention, which run_intention executes in turn until ends_here says stop.
 */
#include "intent_executor.h"

namespace quillon::tui {

namespace {

// One broker call per kind; the answer goes to the view model.
struct Send {
    const Intention& sent;
    BrokerHandle& handle;
    ViewModel& view;

    std::optional<Intention> operator()(const Intention::SendTicket& i) const {
        view.on_answer(sent, front::send_ticket(handle, i.ticket));
        return std::nullopt;
    }
    // Only a failure is reported; a subscription that succeeds leaves no line in the log.
    std::optional<Intention> operator()(const Intention::Subscribe& i) const {
        if (auto r = handle.subscribe_quotes(i.symbols); !r) view.log("Quotes: " + r.error().to_string(), true);
        return std::nullopt;
    }
    std::optional<Intention> operator()(const Intention::Search& i) const {
        view.on_search(i.text, handle.search_symbol(i.text));
        return std::nullopt;
    }
    std::optional<Intention> operator()(const Intention::LookupInstrument& i) const {
        return view.on_instrument(i.symbol, handle.get_instrument_info(i.symbol));
    }
    // The loop's own.
    std::optional<Intention> operator()(const Intention::Quit&) const { return std::nullopt; }
    // std::visit needs an overload for every kind in the payload, so these stay even though
    // run_intention stops before them.
    std::optional<Intention> operator()(const Intention::Reconnect&) const { return std::nullopt; }
    std::optional<Intention> operator()(const Intention::SwitchAccount&) const { return std::nullopt; }
};

}  // namespace

std::optional<Intention> execute(const Intention& intention, BrokerHandle& handle, ViewModel& view) {
    return std::visit(Send{intention, handle, view}, intention.payload);
}

}  // namespace quillon::tui
