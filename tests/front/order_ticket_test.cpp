#include "order_ticket.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "close_plan.h"

namespace quillon::front {
namespace {

PlaceOrder order(std::string symbol, std::string side, double quantity, std::string type,
                 std::optional<double> limit = {}, std::optional<double> stop = {}, std::string tif = "DAY") {
    return PlaceOrder{std::move(symbol), std::move(side), quantity, std::move(type), limit, stop, std::move(tif)};
}

OrderTicket paper(decltype(OrderTicket::request) request, bool closes = false) {
    return OrderTicket{std::move(request), "DU1234567", false, closes};
}
OrderTicket live(decltype(OrderTicket::request) request) {
    return OrderTicket{std::move(request), "U7654321", true, false};
}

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
        {paper(order("AAPL", "SELL", 100, "MARKET"), true),
         "Close AAPL on DU1234567 (Paper): place SELL 100 AAPL MARKET (DAY)? [y/N]"},
        {OrderTicket{ClosePosition{"AAPL", "AAPL-POS", 2.5, "BUY"}, "ACC-PAPER-1", false, false},
         "Close the AAPL position (2.5) on ACC-PAPER-1 (Paper)? [y/N]"},
        {live(CancelOrder{"42", "CH-42", "MSFT"}), "Cancel order 42 on U7654321 (LIVE)? [y/N]"},
    };
    for (const auto& [ticket, question] : cases) EXPECT_EQ(confirmation_question(ticket), question);
}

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
        {live(CancelOrder{"11", "CH-11", "MSFT"}), "cancel order CH-11 (MSFT)",
         "LIVE request: send cancel order CH-11 (MSFT) on U7654321? y/n", "cancel"},
        {live(ClosePosition{"EURUSD", "EURUSD-1", 1000, "SELL"}), "close EURUSD (EURUSD-1)",
         "LIVE request: send close EURUSD (EURUSD-1) on U7654321? y/n", "close"},
        {paper(order("AAPL", "SELL", 100, "MARKET"), true), "SELL 100 AAPL MARKET",
         "LIVE order: send SELL 100 AAPL MARKET on DU1234567? y/n", "close"},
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

    Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                    std::string_view type, std::optional<double> limit, std::string_view tif,
                                    std::optional<std::string_view>, std::optional<std::string_view>) override {
        calls.push_back(fmt::format("place {} {} {} {} {} {}", symbol, side, quantity, type, limit.value_or(0), tif));
        return std::string("placed");
    }
    Result<std::string> cancel_order(std::string_view account, std::string_view chain) override {
        calls.push_back(fmt::format("cancel {} {}", account, chain));
        return std::string("cancelled");
    }
    Result<std::string> close_position(std::string_view code, std::string_view symbol) override {
        calls.push_back(fmt::format("close {} {}", code, symbol));
        return std::string("closed");
    }
    Result<std::string> preview_order(std::string_view symbol, std::string_view side, double quantity,
                                      std::string_view type, std::optional<double>, std::string_view,
                                      std::optional<std::string_view>, std::optional<std::string_view>) override {
        calls.push_back(fmt::format("preview place {} {} {} {}", symbol, side, quantity, type));
        return std::string("request");
    }
    Result<std::string> preview_cancel(std::string_view account, std::string_view chain) override {
        calls.push_back(fmt::format("preview cancel {} {}", account, chain));
        return std::string("request");
    }
    Result<std::string> preview_close(std::string_view code, std::string_view symbol) override {
        calls.push_back(fmt::format("preview close {} {}", code, symbol));
        return std::string("request");
    }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view) override { return std::vector<SymbolSuggest>{}; }
    Result<Instrument> get_instrument_info(std::string_view) override { return Instrument{}; }
    Result<void> switch_account(std::string_view) override { return {}; }
    std::string broker_name() const override { return "recording"; }
    BrokerCapabilities capabilities() const override { return {}; }
};

TEST(OrderTicket, SendAndPreviewMakeExactlyTheOneMatchingCall) {
    const std::vector<std::pair<OrderTicket, std::string>> cases = {
        {paper(order("AAPL", "BUY", 10, "LIMIT", 185.5, {}, "GTC")), "place AAPL BUY 10 LIMIT 185.5 GTC"},
        {paper(CancelOrder{"42", "CH-42", "MSFT"}), "cancel DU1234567 CH-42"},
        {paper(ClosePosition{"EURUSD", "EURUSD-1", 1000, "SELL"}), "close EURUSD-1 EURUSD"},
    };
    for (const auto& [ticket, call] : cases) {
        RecordingHandle handle;
        ASSERT_TRUE(send_ticket(handle, ticket).has_value());
        ASSERT_TRUE(preview_ticket(handle, ticket).has_value());
        ASSERT_EQ(handle.calls.size(), 2u) << call;
        EXPECT_EQ(handle.calls[0], call);
        EXPECT_EQ(handle.calls[1].rfind("preview " + call.substr(0, call.find(' ')), 0), 0u) << handle.calls[1];
    }
}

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

TEST(ClosePlan, OppositeOrderCloseOperationOrRefusal) {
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
        std::string expected;
    };
    const std::vector<Case> cases = {
        {by_order, "AAPL", "order SELL 100 MARKET DAY"},
        {by_order, "MSFT", "order BUY 20 MARKET DAY"},  // a short closes by buying
        {by_operation, "AAPL", "operation AAPL-1 SELL 100"},
        {by_operation, "MSFT", "refused 2"},  // no code to close it by
        {by_order, "TSLA", "refused 0"},      // a flat position is no position
        {by_operation, "NVDA", "refused 0"},
        {by_order, "GME", "refused 1 of 2"},
        {by_operation, "EURUSD-9", "operation EURUSD-9 SELL 3"},  // no symbol: known by its code
    };
    for (const auto& c : cases) {
        const ClosePlan plan = close_plan(c.caps, positions, c.symbol);
        std::string got;
        if (const auto* o = std::get_if<PlaceOrder>(&plan))
            got = fmt::format("order {} {} {} {}", o->side, o->quantity, o->order_type, o->time_in_force);
        else if (const auto* close = std::get_if<ClosePosition>(&plan))
            got = fmt::format("operation {} {} {}", close->position_code, close->side, close->quantity);
        else if (const auto& r = std::get<CloseRefusal>(plan); r.reason == Reason::SeveralPositions)
            got = fmt::format("refused 1 of {}", r.positions);
        else
            got = fmt::format("refused {}", r.reason == Reason::NoPosition ? 0 : 2);
        EXPECT_EQ(got, c.expected) << c.symbol;
    }
}

}  // namespace
}  // namespace quillon::front
