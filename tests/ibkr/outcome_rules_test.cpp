// The TWS adapter's outcome rules on their own: sequences of what TWS says about an order just
// placed, or about a cancel, and the outcome each gives, including the ones that must stay not
// confirmed. Also the notice code tables they read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ibkr/outcome_rules.h"
#include "ibkr/tws/notice_codes.h"

namespace quillon::ibkr::detail {
namespace {

// The ids that the helpers below put on an update unless told otherwise. Cases use 1002, 7 or -1
// for updates about another order, another client or no order, which the rules have to ignore.
constexpr std::int32_t kOrder = 1001;
constexpr std::int32_t kClient = 2001;

// filled defaults to 0, which makes Cancelled or Inactive a refusal; a case in which something
// traded has to pass an amount.
tws::OrderUpdate status(const char* word, double filled = 0, std::int32_t client = kClient,
                        std::int32_t order = kOrder) {
    tws::OrderStatus s;
    s.order_id = order;
    s.status = word;
    s.filled = filled;
    s.client_id = client;
    return s;
}

// The order id appears twice, on the message and on the order inside it, and both are set alike.
// The client id exists only on the inner order. Unlike status(), this update gives no filled
// quantity.
tws::OrderUpdate open(const char* word, std::int32_t client = kClient) {
    tws::OpenOrder o;
    o.order_id = kOrder;
    o.order.order_id = kOrder;
    o.order.client_id = client;
    o.state.status = word;
    return o;
}

tws::OrderUpdate notice(std::int32_t code, const char* text, std::int32_t id = kOrder) {
    return tws::ErrorNotice{id, code, text, ""};
}

using Kind = OrderOutcome::Kind;

// said is fed to the rules in this order; the fields after it are the whole expected outcome. Both
// tables use the type.
struct Case {
    const char* name;
    std::vector<tws::OrderUpdate> said;
    Kind kind;
    std::string status;
    std::string broker_text;
    std::vector<std::string> warnings;
};

// The first update that settles the order decides. A working or filled status places it, a refusal
// code refuses it, and an ended status refuses it only if nothing was filled: Cancelled with 3
// filled is placed, ApiCancelled with 0 filled is refused. Other notices are collected as warnings
// until then.
TEST(OutcomeRules, PlacementTable) {
    const std::string preset = "Order TIF was set to DAY based on order preset.";
    // Two details of the expected values are easy to miss. In "rejected" the status is empty
    // because notice 201 had already settled the order when Inactive arrived. Warnings always say
    // "TWS notice", but when nothing settles, broker_text says "TWS notice 2109" for a known
    // warning code and "TWS error 9999" for an unknown one.
    const Case cases[] = {
        {"a notice, then PreSubmitted: placed with the notice as a warning",
         {notice(10349, preset.c_str()), open("PreSubmitted"), status("PreSubmitted")},
         Kind::Placed,
         "PreSubmitted",
         "",
         {"TWS notice 10349: " + preset}},
        {"the status before its open order",
         {status("Submitted"), open("Submitted")},
         Kind::Placed,
         "Submitted",
         "",
         {}},
        {"PendingSubmit already works", {status("PendingSubmit")}, Kind::Placed, "PendingSubmit", "", {}},
        {"ApiPending", {open("ApiPending")}, Kind::Placed, "ApiPending", "", {}},
        {"filled at once", {status("Filled", 10)}, Kind::Placed, "Filled", "", {}},
        {"an IOC cancelled after part of it traded", {status("Cancelled", 3)}, Kind::Placed, "Cancelled", "", {}},
        {"rejected",
         {notice(201, "Order rejected - reason:restricted"), status("Inactive")},
         Kind::Refused,
         "",
         "TWS error 201: Order rejected - reason:restricted",
         {}},
        {"off the tick",
         {notice(110, "The price does not conform to the minimum price variation for this contract.")},
         Kind::Refused,
         "",
         "TWS error 110: The price does not conform to the minimum price variation for this contract.",
         {}},
        {"an unknown contract",
         {notice(200, "No security definition")},
         Kind::Refused,
         "",
         "TWS error 200: No security definition",
         {}},
        {"Inactive with nothing filled",
         {status("Inactive")},
         Kind::Refused,
         "Inactive",
         "TWS reported the order as Inactive",
         {}},
        {"cancelled with nothing filled, after a notice",
         {notice(399, "Order message: held"), status("ApiCancelled")},
         Kind::Refused,
         "ApiCancelled",
         "TWS reported the order as ApiCancelled after TWS notice 399: Order message: held",
         {"TWS notice 399: Order message: held"}},
        {"silence", {}, Kind::NotConfirmed, "", "", {}},
        {"a warning alone settles nothing",
         {notice(2109, "Outside Regular Trading Hours attribute ignored")},
         Kind::NotConfirmed,
         "",
         "TWS notice 2109: Outside Regular Trading Hours attribute ignored",
         {"TWS notice 2109: Outside Regular Trading Hours attribute ignored"}},
        {"an unknown code followed by nothing is not a refusal",
         {notice(9999, "Something new")},
         Kind::NotConfirmed,
         "",
         "TWS error 9999: Something new",
         {"TWS notice 9999: Something new"}},
        {"an unknown code, then a working status",
         {notice(9999, "Something new"), status("Submitted")},
         Kind::Placed,
         "Submitted",
         "",
         {"TWS notice 9999: Something new"}},
        {"another client's order of the same id, another order, a connection notice",
         {status("Cancelled", 0, 7), open("Inactive", 7), status("Inactive", 0, kClient, 1002),
          notice(201, "rejected", 1002), notice(1100, "Connectivity lost", -1)},
         Kind::NotConfirmed,
         "",
         "",
         {}},
        {"nothing after the settling status counts",
         {status("Submitted"), notice(201, "late"), status("Inactive")},
         Kind::Placed,
         "Submitted",
         "",
         {}},
        {"an open order without a state word", {open("")}, Kind::NotConfirmed, "", "", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A new object for each case, since the rules remember what they were told.
        PlacementRules rules(kOrder, kClient);
        // All updates are passed in, even after one has settled the order, so take itself must
        // ignore what comes late.
        for (const auto& update : k.said) rules.take(update);
        OrderOutcome outcome;
        rules.decide(outcome);
        EXPECT_EQ(outcome.kind, k.kind);
        EXPECT_EQ(outcome.status, k.status);
        EXPECT_EQ(outcome.broker_text, k.broker_text);
        EXPECT_EQ(outcome.warnings, k.warnings);
        // settled() must be true exactly for the placed and refused cases; a mere warning must not
        // set it.
        EXPECT_EQ(rules.settled(), k.kind != Kind::NotConfirmed);
    }
}

// The rules for a cancel ask the opposite question: Cancelled is success here, and Filled proves
// nothing about the cancel. A status that does not settle it, such as PendingCancel, is still
// reported in status and broker_text, so the caller sees how far things got.
TEST(OutcomeRules, CancelTable) {
    // Either a cancelled status or notice 202 is enough. With 202 alone the status stays empty,
    // since TWS named none. Notice 399 reads "TWS error 399" in broker_text here, although its
    // warning says "TWS notice 399"; the placement rules use "notice" in both places.
    const Case cases[] = {
        {"Cancelled and 202",
         {status("Cancelled"), notice(202, "Order Canceled - reason:")},
         Kind::Cancelled,
         "Cancelled",
         "",
         {}},
        {"202 alone", {notice(202, "Order Canceled - reason:")}, Kind::Cancelled, "", "", {}},
        {"ApiCancelled", {status("ApiCancelled")}, Kind::Cancelled, "ApiCancelled", "", {}},
        {"PendingCancel, then Cancelled",
         {status("PendingCancel"), status("Cancelled")},
         Kind::Cancelled,
         "Cancelled",
         "",
         {}},
        {"PendingCancel alone is not a cancellation",
         {status("PendingCancel")},
         Kind::NotConfirmed,
         "PendingCancel",
         "TWS reported the order as PendingCancel",
         {}},
        {"silence", {}, Kind::NotConfirmed, "", "", {}},
        {"not found",
         {notice(10147, "OrderId 1001 that needs to be cancelled is not found.")},
         Kind::Refused,
         "",
         "TWS error 10147: OrderId 1001 that needs to be cancelled is not found.",
         {}},
        {"not cancellable",
         {notice(10148, "cannot be cancelled, state: Filled.")},
         Kind::Refused,
         "",
         "TWS error 10148: cannot be cancelled, state: Filled.",
         {}},
        {"legacy codes", {notice(161, "Cancel attempted")}, Kind::Refused, "", "TWS error 161: Cancel attempted", {}},
        {"legacy not found",
         {notice(135, "Can't find order")},
         Kind::Refused,
         "",
         "TWS error 135: Can't find order",
         {}},
        {"a warning, then nothing",
         {notice(399, "Order message: warning")},
         Kind::NotConfirmed,
         "",
         "TWS error 399: Order message: warning",
         {"TWS notice 399: Order message: warning"}},
        {"a Filled status: the order traded, the cancel is not confirmed",
         {status("Filled", 10, kClient)},
         Kind::NotConfirmed,
         "Filled",
         "TWS reported the order as Filled",
         {}},
        {"about other orders",
         {status("Cancelled", 0, kClient, 1002), notice(202, "Order Canceled - reason:", 1002)},
         Kind::NotConfirmed,
         "",
         "",
         {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Takes the order id alone, so unlike a placement it does not filter by client.
        CancelRules rules(kOrder);
        for (const auto& update : k.said) rules.take(update);
        OrderOutcome outcome;
        // decide is called even when nothing was said, and silence has to come out as not
        // confirmed with empty texts.
        rules.decide(outcome);
        EXPECT_EQ(outcome.kind, k.kind);
        EXPECT_EQ(outcome.status, k.status);
        EXPECT_EQ(outcome.broker_text, k.broker_text);
        EXPECT_EQ(outcome.warnings, k.warnings);
    }
}

// The two predicates must never both hold for a code, since a placement treats a warning as
// passing and a refusal as final. Each list therefore checks both of them.
TEST(OutcomeRules, NoticeCodes) {
    for (int code : {2104, 2109, 2158, 165, 399, 404, 434, 492, 10167, 10349}) {
        EXPECT_TRUE(tws::is_order_warning(code)) << code;
        EXPECT_FALSE(tws::is_order_refusal(code)) << code;
    }
    // These end a placement at once. A code wrongly listed here would report an order as refused
    // while TWS may still be working it.
    for (int code : {103, 110, 200, 201, 203, 321, 392}) {
        EXPECT_TRUE(tws::is_order_refusal(code)) << code;
        EXPECT_FALSE(tws::is_order_warning(code)) << code;
    }
    // Codes in neither table: 202 and 10147 answer a cancel, 1100 concerns the connection and 9999
    // is unknown. For a placement an unknown code settles nothing; the rules wait for a status.
    for (int code : {202, 1100, 9999, 10147})
        EXPECT_FALSE(tws::is_order_refusal(code) || tws::is_order_warning(code)) << code;
}

}  // namespace
}  // namespace quillon::ibkr::detail
