/*
 * Sends one intention to the broker and passes the answer to the view model, whose return value is
 * the next intention to run. Subscribing and searching return an empty intention, which ends
 * run_intention's loop, while an instrument look-up can return an order to send next.
 */
#include "intent_executor.h"

namespace quillon::tui {

Intention execute(const Intention& i, BrokerHandle& handle, ViewModel& view) {
    using Kind = Intention::Kind;
    switch (i.kind) {
        case Kind::PlaceOrder:
            return view.on_answer(i, handle.place_order(i.symbol, i.side, i.quantity, i.order_type, i.limit_price,
                                                        "DAY", std::nullopt, std::nullopt));
        case Kind::CancelOrder: return view.on_answer(i, handle.cancel_order(i.account, i.order_chain_id));
        case Kind::ClosePosition: return view.on_answer(i, handle.close_position(i.position_code, i.symbol));
        case Kind::Subscribe: {
            auto r = handle.subscribe_quotes(i.symbols);
            // Only a failure is logged; a successful subscription leaves no entry.
            if (!r) view.log("Quotes: " + r.error().to_string(), true);
            return {};
        }
        case Kind::Search: view.on_search(i.text, handle.search_symbol(i.text)); return {};
        case Kind::LookupInstrument: return view.on_instrument(i.symbol, handle.get_instrument_info(i.symbol));
        default: return {};
    }
}

}  // namespace quillon::tui
