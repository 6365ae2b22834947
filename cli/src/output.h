// What quillon-cli prints for its --json documents and for the trading, lookup and streaming
// commands: pure functions from library records to text, so that both brokers print the same
// shapes. Every JSON document is one line ending in "\n" and opens with "schema", "broker",
// "account" and "as_of"; docs/json-output.md describes each schema, docs/schemas/ holds them as
// JSON Schema documents. The documents carry the broker's texts as they came (JSON-escaped); the
// text lines show them through shown_text, one line per record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.h"
#include "event.h"
#include "order_ticket.h"
#include "state.h"
#include "types.h"

namespace quillon::cli {

// The members every document starts with.
struct DocHeader {
    std::string broker;                  // "ibkr" or "dxtrade"
    std::optional<std::string> account;  // the current account's id; null when none
    std::int64_t as_of_ms = 0;           // when the picture was taken, UTC epoch milliseconds
};

// The header of a document about the session's state taken now.
DocHeader doc_header(const BrokerSession& session);

// "quillon.status/1", "quillon.positions/1", "quillon.orders/1", "quillon.accounts/1".
std::string status_json(const DocHeader& header, const AppState& state);
std::string positions_json(const DocHeader& header, const AppState& state);
std::string orders_json(const DocHeader& header, const AppState& state);
// With `all`, the session's finished orders follow the working ones; each order says which it is
// ("finished").
std::string orders_json(const DocHeader& header, const AppState& state, bool all);
// "quillon.fills/1": the current account's executions the state holds (today's, and those of this run).
std::string fills_json(const DocHeader& header, const AppState& state);
std::string accounts_json(const DocHeader& header, const AppState& state);

// "quillon.order/1": the ticket (as the document's "intent") and either what came of it (sent) or
// the request that would have been sent (dry run): "outcome" ("placed", "cancelled", "refused",
// "not_confirmed", "dry_run"), the broker's "order_id", "status", "answer" (its text), "warnings".
// `close_by_order`: the broker closes positions by an opposite order.
std::string order_json(const DocHeader& header, const front::OrderTicket& ticket, bool close_by_order,
                       const std::optional<OrderOutcome>& outcome, const std::optional<std::string>& dry_run_request);

// Lookups: "quillon.search/1", "quillon.instrument/1", "quillon.quote/1", "quillon.locate/1",
// and the text printed without --json (each ends in "\n").
std::string search_json(const DocHeader& header, std::string_view text, const std::vector<SymbolSuggest>& found);
std::string search_text(const std::vector<SymbolSuggest>& found);
std::string instrument_json(const DocHeader& header, const Instrument& instrument);
std::string instrument_text(const Instrument& instrument);
std::string quote_json(const DocHeader& header, const PriceQuote& quote);
std::string quote_text(const PriceQuote& quote);
std::string locate_json(const DocHeader& header, const ShortLocateRequest& request);
std::string locate_text(const ShortLocateRequest& request);

// watch: one line per event ("quillon.event/1" with --json), built after the event was applied to
// `after`, with what applying it changed (`change`, from AppState::apply); empty for an event that
// prints nothing (Tick).
std::string event_json(const DocHeader& header, const BrokerEvent& event, const AppState& after,
                       const StateChange& change);
std::string event_text(const BrokerEvent& event, const AppState& after, const StateChange& change);
// The executions a change names (StateChange::fill_ids) as the state holds them after it: a Fills
// event prints these, one line or document each, and nothing when it brought nothing new.
std::vector<const Fill*> changed_fills(const StateChange& change, const AppState& after);

// login and logout with --json: "quillon.login/1". The header's broker is empty (written as null)
// when the run did not read the configuration.
struct LoginOutcome {
    std::string command;                  // "login" or "logout"
    std::optional<std::string> username;  // the login stored (login) or removed (logout)
    bool stored = false;                  // login: both entries are in the keyring
    bool removed = false;                 // logout: a login was there and is gone
    std::optional<bool> checked;          // login --check: whether the login connected; none when not asked
};
std::string login_json(const DocHeader& header, const LoginOutcome& outcome);

// probe-history --json: one order as a line of JSON Lines ("quillon.history_order/1").
std::string history_order_json(const DocHeader& header, const Order& order);

}  // namespace quillon::cli
