/*
 * Checks an order ticket from its wording to the broker call it ends in. Small builders make
 * place, close and cancel requests and wrap them in a paper or live ticket, and tables pair each
 * ticket with the text expected for it. A recording broker handle then shows which operation a
 * ticket reaches when sent and when previewed. The last test covers the step before a close
 * ticket: finding the position and size to close among those held, or the reason for a refusal.
 */
#include "order_ticket.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "close_plan.h"
#include "support/order_requests.h"

namespace quillon::front {
namespace {

// An order without a time in force needs an explicit std::nullopt, since leaving the argument out
// gives DAY. The stop price is set afterwards because it is not among the arguments passed to
// order_request.
PlaceOrder order(std::string symbol, std::string side, double quantity, std::string type,
                 std::optional<double> limit = {}, std::optional<double> stop = {},
                 std::optional<std::string> tif = "DAY") {
    PlaceOrder o = order_request(std::move(symbol), std::move(side), quantity, std::move(type), limit, std::move(tif));
    o.stop_price = stop;
    return o;
}

// Without a code the whole positionKey stays unset, not merely its positionCode; the close plan
// test uses this for a position that cannot be closed by code.
Position position(std::optional<std::string> symbol, std::optional<double> quantity,
                  std::optional<std::string> code = std::nullopt) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    if (code) {
        p.positionKey = PositionKey{};
        p.positionKey->positionCode = std::move(code);
    }
    return p;
}

// The whole flag comes from the caller and is not derived from the two quantities, so a partial
// close must pass false: 50 out of 100 needs close(p, 50, false).
ClosePosition close(Position p, double quantity, bool whole = true) {
    return ClosePosition{PositionCloseRequest{std::move(p), quantity}, whole};
}

CancelOrder cancel(std::string id, std::string chain, std::string symbol) {
    Order o;
    o.orderId = id;
    o.orderChainId = std::move(chain);
    o.instrument = std::move(symbol);
    o.account = "DU1234567";
    return CancelOrder{o, id};
}

// Taking the type of OrderTicket::request lets a place, close or cancel request convert on its way
// in, so one wrapper serves all three.
OrderTicket paper(decltype(OrderTicket::request) request) {
    return OrderTicket{std::move(request), "DU1234567", false};
}
OrderTicket live(decltype(OrderTicket::request) request) { return OrderTicket{std::move(request), "U7654321", true}; }

// With both prices the limit comes first and the word stop marks the second (180.00 stop 181.00),
// while a plain STOP order shows its stop price bare. A whole close shows the size without its
// sign (-2.5 reads 2.5), and a partial one shows both figures.
TEST(OrderTicket, CommandLineQuestions) {
    const std::vector<std::pair<OrderTicket, std::string>> cases = {
        {paper(order("AAPL", "BUY", 10, "LIMIT", 185.5)),
         "Place BUY 10 AAPL LIMIT 185.50 (DAY) on DU1234567 (Paper)? [y/N]"},
        {paper(order("MSFT", "SELL", 5, "MARKET", {}, {}, "GTC")),
         "Place SELL 5 MSFT MARKET (GTC) on DU1234567 (Paper)? [y/N]"},
        {live(order("AAPL", "BUY", 2.5, "STOP_LIMIT", 180, 181)),
         "Place BUY 2.5 AAPL STOP_LIMIT 180.00 stop 181.00 (DAY) on U7654321 (LIVE)? [y/N]"},
        {live(order("MSFT", "SELL", 1000, "STOP", {}, 1.08525, "IOC")),
         "Place SELL 1000 MSFT STOP 1.08525 (IOC) on U7654321 (LIVE)? [y/N]"},
        {paper(order("AAPL", "BUY", 1, "MARKET", {}, {}, std::nullopt)),
         "Place BUY 1 AAPL MARKET (broker's default) on DU1234567 (Paper)? [y/N]"},
        {OrderTicket{close(position("AAPL", -2.5, "AAPL-POS"), 2.5), "ACC-PAPER-1", false},
         "Close the AAPL position (2.5) on ACC-PAPER-1 (Paper)? [y/N]"},
        {paper(close(position("AAPL", 100, "AAPL-POS"), 50, false)),
         "Close 50 of the AAPL position (100) on DU1234567 (Paper)? [y/N]"},
        {live(cancel("42", "CH-42", "MSFT")), "Cancel order 42 on U7654321 (LIVE)? [y/N]"},
    };
    for (const auto& [ticket, question] : cases) EXPECT_EQ(confirmation_question(ticket), question);
}

// For a placed order the command word follows the side, buy or sell; the other two requests are
// named by their action. The live question repeats the summary word for word, opening with LIVE
// order for a placement and LIVE request for a cancel or close.
TEST(OrderTicket, ScreenSummaryLiveQuestionAndCommandWord) {
    struct Case {
        OrderTicket ticket;
        std::string summary, question, command;
    };
    const std::vector<Case> cases = {
        {live(order("AAPL", "BUY", 1, "LIMIT", 190.05)), "BUY 1 AAPL LIMIT 190.05",
         "LIVE order: send BUY 1 AAPL LIMIT 190.05 on U7654321? y/n", "buy"},
        {live(order("AAPL", "SELL", 50, "MARKET")), "SELL 50 AAPL MARKET",
         "LIVE order: send SELL 50 AAPL MARKET on U7654321? y/n", "sell"},
        {live(cancel("11", "CH-11", "MSFT")), "cancel order 11 (MSFT)",
         "LIVE request: send cancel order 11 (MSFT) on U7654321? y/n", "cancel"},
        {live(close(position("EURUSD", 1000, "EURUSD-1"), 1000)), "close 1000 EURUSD",
         "LIVE request: send close 1000 EURUSD on U7654321? y/n", "close"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ticket_summary(c.ticket), c.summary);
        EXPECT_EQ(live_question(c.ticket), c.question);
        EXPECT_EQ(command_word(c.ticket), c.command);
    }
}

// Records which operation a ticket reached, with its arguments.
class RecordingHandle : public BrokerHandle {
public:
    std::vector<std::string> calls;

    Result<OrderOutcome> place_order(const OrderRequest& o) override {
        calls.push_back(fmt::format("place {} {} {} {} {} {}", o.symbol, o.side, o.quantity, o.order_type,
                                    o.limit_price.value_or(0), o.time_in_force.value_or("-")));
        return OrderOutcome{};
    }
    Result<OrderOutcome> cancel_order(const Order& order) override {
        calls.push_back(fmt::format("cancel {} {}", order.account.value_or("-"), order.orderChainId.value_or("-")));
        return OrderOutcome{};
    }
    // A position handed to this handle must carry a position key, since the code is read straight
    // through it; the close ticket below is built with EURUSD-1 for that.
    Result<OrderOutcome> close_position(const PositionCloseRequest& c) override {
        calls.push_back(fmt::format("close {} {}", c.position.positionKey->positionCode.value_or("-"), c.quantity));
        return OrderOutcome{};
    }
    Result<std::string> preview_order(const OrderRequest& o) override {
        calls.push_back(fmt::format("preview place {} {} {} {}", o.symbol, o.side, o.quantity, o.order_type));
        return std::string("request");
    }
    Result<std::string> preview_cancel(const Order& order) override {
        calls.push_back(fmt::format("preview cancel {}", order.orderChainId.value_or("-")));
        return std::string("request");
    }
    Result<std::string> preview_close(const PositionCloseRequest& c) override {
        calls.push_back(fmt::format("preview close {}", c.quantity));
        return std::string("request");
    }
    // The remaining overrides answer with empty values and add nothing to calls, so the count
    // checked below covers the order, cancel and close operations.
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view) override { return std::vector<SymbolSuggest>{}; }
    Result<Instrument> get_instrument_info(std::string_view) override { return Instrument{}; }
    Result<void> switch_account(std::string_view) override { return {}; }
    std::string broker_name() const override { return "recording"; }
    BrokerCapabilities capabilities() const override { return {}; }
};

TEST(OrderTicket, SendAndPreviewMakeExactlyTheOneMatchingCall) {
    const std::vector<std::pair<OrderTicket, std::string>> cases = {
        {paper(order("AAPL", "BUY", 10, "LIMIT", 185.5, {}, "GTC")), "place AAPL BUY 10 LIMIT 185.5 GTC"},
        {paper(cancel("42", "CH-42", "MSFT")), "cancel DU1234567 CH-42"},
        {paper(close(position("EURUSD", -1000, "EURUSD-1"), 400, false)), "close EURUSD-1 400"},
    };
    for (const auto& [ticket, call] : cases) {
        // A fresh handle per case starts with no calls, so two afterwards means one from sending
        // and one from previewing, in that order.
        RecordingHandle handle;
        ASSERT_TRUE(send_ticket(handle, ticket).has_value());
        ASSERT_TRUE(preview_ticket(handle, ticket).has_value());
        ASSERT_EQ(handle.calls.size(), 2u) << call;
        EXPECT_EQ(handle.calls[0], call);
        // Searching backwards from position 0 tests for a prefix. The first expected call is cut
        // at its first space to "place", so the recorded preview must start with "preview place".
        EXPECT_EQ(handle.calls[1].rfind("preview " + call.substr(0, call.find(' ')), 0), 0u) << handle.calls[1];
    }
}

TEST(ClosePlan, ThePositionAndSizeOrWhyNot) {
    BrokerCapabilities by_order;
    by_order.position_close = BrokerCapabilities::PositionClose::ByOppositeOrder;
    BrokerCapabilities by_operation;
    by_operation.position_close = BrokerCapabilities::PositionClose::ByCloseOperation;
    const std::vector<Position> positions = {
        position("AAPL", 100, "AAPL-1"), position("MSFT", -20),       position("TSLA", 0, "TSLA-0"),
        position("GME", 5, "GME-1"),     position("GME", 7, "GME-2"), position(std::nullopt, 3, "EURUSD-9"),
    };
    using Reason = CloseRefusal::Reason;
    struct Case {
        const BrokerCapabilities& caps;
        std::string symbol;
        // Empty asks for the whole position; a number asks for that size.
        std::optional<double> quantity;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {by_order, "AAPL", std::nullopt, "close AAPL 100 of 100 whole"},
        {by_order, "MSFT", std::nullopt, "close MSFT 20 of -20 whole"},  // a short's size is positive
        {by_operation, "AAPL", 50, "close AAPL 50 of 100 part"},
        {by_operation, "MSFT", std::nullopt, "refused 2"},  // no code to close it by
        {by_order, "TSLA", std::nullopt, "refused 0"},      // a flat position is no position
        {by_operation, "NVDA", std::nullopt, "refused 0"},
        {by_order, "GME", std::nullopt, "refused 1 of 2"},
        {by_operation, "EURUSD-9", std::nullopt, "close - 3 of 3 whole"},  // no symbol: known by its code
    };
    for (const auto& c : cases) {
        const ClosePlan plan = close_plan(c.caps, positions, c.symbol, c.quantity);
        // The plan is flattened to one string so that both outcomes fit one table. Refusals are
        // numbered 0 for no position, 1 for several (with their count) and 2 for what remains,
        // here a missing code; the two GME positions give "refused 1 of 2".
        std::string got;
        if (const auto* close = std::get_if<ClosePosition>(&plan))
            got = fmt::format("close {} {} of {} {}", close->close.position.symbol.value_or("-"), close->close.quantity,
                              *close->close.position.quantity, close->whole ? "whole" : "part");
        else if (const auto& r = std::get<CloseRefusal>(plan); r.reason == Reason::SeveralPositions)
            got = fmt::format("refused 1 of {}", r.positions);
        else
            got = fmt::format("refused {}", r.reason == Reason::NoPosition ? 0 : 2);
        EXPECT_EQ(got, c.expected) << c.symbol;
    }
}

}  // namespace
}  // namespace quillon::front
