// What the view model tests share: a BrokerHandle that records its calls, a small account picture
// (two positions, one working order, two quotes) and a harness that owns the state the view model
// reads, folds events into it and presses keys, running what they ask for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "intent_executor.h"
#include "key_chord.h"
#include "view_model.h"

namespace quillon::tui::testing {

// Records every call as one line; answers "ok" (or the error set in `refuse`).
class RecordingHandle : public BrokerHandle {
public:
    std::vector<std::string> calls;
    std::optional<Error> refuse;
    Instrument instrument;

    Result<OrderOutcome> answer(OrderOutcome::Kind kind) {
        if (refuse) return *refuse;
        OrderOutcome outcome;
        outcome.kind = kind;
        outcome.order_id = "77";
        return outcome;
    }
    Result<OrderOutcome> place_order(const OrderRequest& o) override {
        calls.push_back(fmt::format("place {} {} {} {} {} {}", o.symbol, o.side, o.quantity, o.order_type,
                                    o.limit_price ? fmt::format("{:.4f}", *o.limit_price) : "-",
                                    o.time_in_force.value_or("-")));
        return answer(OrderOutcome::Kind::Placed);
    }
    Result<OrderOutcome> cancel_order(const Order& order) override {
        calls.push_back(fmt::format("cancel {} {}", order.account.value_or("-"), order.orderChainId.value_or("-")));
        return answer(OrderOutcome::Kind::Cancelled);
    }
    Result<OrderOutcome> close_position(const PositionCloseRequest& close) override {
        const auto& key = close.position.positionKey;
        calls.push_back(fmt::format("close {} {} {}", key ? key->positionCode.value_or("-") : "-",
                                    close.position.symbol.value_or("-"), close.quantity));
        return answer(OrderOutcome::Kind::Placed);
    }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override {
        calls.push_back(fmt::format("search {}", text));
        SymbolSuggest s;
        s.name = "TSLA";
        s.description = "Tesla";
        return std::vector<SymbolSuggest>{s};
    }
    Result<Instrument> get_instrument_info(std::string_view symbol) override {
        calls.push_back(fmt::format("instrument {}", symbol));
        return instrument;
    }
    Result<void> switch_account(std::string_view id) override {
        calls.push_back(fmt::format("switch {}", id));
        return {};
    }
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override {
        calls.push_back(fmt::format("subscribe {}", fmt::join(symbols, ",")));
        return {};
    }
    std::string broker_name() const override { return "dxtrade"; }
    BrokerCapabilities capabilities() const override { return caps; }
    BrokerCapabilities caps;
};

// ACC-1 (paper) or ACC-LIVE current: AAPL 100 long, EURUSD 10000 short, MSFT order 11 working.
inline AppState sample_state(bool paper = true) {
    AppState s;
    Account paper_account{"ACC-1", std::nullopt, std::nullopt, std::nullopt, "USD", true};
    Account live_account{"ACC-LIVE", std::nullopt, std::nullopt, std::nullopt, "USD", false};
    s.accounts = {paper_account, live_account};
    s.current_account = paper ? paper_account : live_account;
    Position aapl;
    aapl.symbol = "AAPL";
    aapl.quantity = 100;
    aapl.costBasis = 150.25;
    aapl.positionKey = PositionKey{"1234", "AAPL-CODE"};
    Position eur;
    eur.symbol = "EURUSD";
    eur.quantity = -10000;
    eur.positionKey = PositionKey{"2001", "EURUSD"};
    s.positions = {aapl, eur};
    Order msft;
    msft.orderId = "11";
    msft.orderChainId = "11";
    msft.type = "LIMIT";
    msft.status = "WORKING";
    msft.instrument = "MSFT";
    msft.quantity = 10;
    msft.limitPrice = 410.5;
    msft.account = s.current_account->id;
    s.orders = {msft};
    s.quotes["AAPL"] = PriceQuote{"AAPL", 185.40, 185.50, 185.45, std::nullopt};
    s.quotes["EURUSD"] = PriceQuote{"EURUSD", 1.0850, 1.0852, std::nullopt, std::nullopt};
    s.status = "Connected";
    s.connected = true;
    return s;
}

inline constexpr std::int64_t kStartMs = 1'700'000'000'000;

// What each broker's handle states, as the screen sees it: TWS has no quotes and closes by an
// opposite order, the web terminal has quotes and a close operation.
inline BrokerCapabilities capabilities_like(const std::string& broker) {
    BrokerCapabilities caps;
    caps.quotes = broker != "ibkr";
    caps.position_close = broker == "ibkr" ? BrokerCapabilities::PositionClose::ByOppositeOrder
                                           : BrokerCapabilities::PositionClose::ByCloseOperation;
    caps.default_time_in_force = {{"MARKET", broker == "ibkr" ? "DAY" : "GTC"}, {"LIMIT", "DAY"}};
    return caps;
}

struct Harness {
    RecordingHandle handle;
    AppState state;  // the picture the view model reads, as the screen's loop keeps it
    ViewModel view;
    std::int64_t now_ms = kStartMs;

    explicit Harness(AppState start, const std::string& broker = "dxtrade", bool allow_live = true)
        : state(std::move(start)),
          view(ViewModel::Settings{capabilities_like(broker), allow_live, read_hotkeys(default_hotkeys()).hotkeys}) {
        view.update(state, {}, now_ms);
    }
    // Folds an event into the state and shows the view model what it changed, a second later.
    std::optional<Intention> apply(BrokerEvent event) {
        now_ms += 1000;
        return view.update(state, state.apply(std::move(event)), now_ms);
    }
    // Presses a key and runs what it asks for, follow-ups included; what the key asked for.
    std::optional<Intention> press(Key key) {
        std::optional<Intention> i = view.on_key(key);
        const std::optional<Intention> first = i;
        while (!ends_here(i)) i = execute(*i, handle, view);
        return first;
    }
    std::optional<Intention> press(std::string_view chord) { return press(*parse_chord(chord)); }

    // Every row of a frame, one text.
    std::string screen(int width, int height) const {
        std::string all;
        for (const auto& line : view.frame(width, height)) all += line.text() + "\n";
        return all;
    }
};

}  // namespace quillon::tui::testing
