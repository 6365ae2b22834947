/*
 * Exercises how a Result carries either a value or an Error through early-return macros,
 * accessors, matchers and printing. Small helper functions pass ready-made results through a Steps
 * counter into the macros, so a test can tell from both the returned error and the count where the
 * function stopped. The later tests build results directly and check fallback values, the texts
 * shown on a failed expectation, and the abort when the wrong side is read.
 */
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "result.h"
#include "support/matchers.h"
#include "types.h"

namespace quillon {
namespace {

using test_support::HasError;
using test_support::HasErrorKind;
using test_support::IsOk;
using ::testing::StartsWith;

// Counts how often it ran, so a test can see which steps a failure skipped.
struct Steps {
    // The count rises before the result is examined, so a failing step counts as well: a failure
    // in the first of two steps leaves 1, not 0.
    int ran = 0;
    Result<int> number(Result<int> r) {
        ++ran;
        return r;
    }
    Result<void> check(Result<void> r) {
        ++ran;
        return r;
    }
};

// The macro is applied to a Result<void> and a Result<int> inside a function returning
// Result<std::string>, so an error has to cross between Result types. The integer of a successful
// second step is dropped.
Result<std::string> try_into_value(Steps& s, Result<void> first, Result<int> second) {
    QUILLON_TRY(s.check(std::move(first)));
    QUILLON_TRY(s.number(std::move(second)));
    return std::string("done");
}

// The same two steps in reverse order with a void return type, where the empty braces at the end
// mean success.
Result<void> try_into_void(Steps& s, Result<int> first, Result<void> second) {
    QUILLON_TRY(s.number(std::move(first)));
    QUILLON_TRY(s.check(std::move(second)));
    return {};
}

// The macro's first argument may be a declaration, as for a, or an existing variable, as for b.
// The weights show which value went where: 4 and 2 give 42, while a mix-up would give 24.
Result<int> assign_twice(Steps& s, Result<int> first, Result<int> second) {
    QUILLON_ASSIGN_OR_RETURN(int a, s.number(std::move(first)));
    int b = 0;
    QUILLON_ASSIGN_OR_RETURN(b, s.number(std::move(second)));
    return a * 10 + b;
}

// The target is the caller's variable, written only when the step succeeds.
Result<void> assign_into_void(Steps& s, Result<int> first, int& out) {
    QUILLON_ASSIGN_OR_RETURN(out, s.number(std::move(first)));
    return {};
}

TEST(ResultMacros, TryReturnsTheFirstErrorAndSkipsTheRest) {
    const Error first = Error::io("first failed"), second = Error::json("second failed");
    {
        Steps s;
        auto r = try_into_value(s, {}, 1);
        ASSERT_THAT(r, IsOk());
        EXPECT_EQ(*r, "done");
        EXPECT_EQ(s.ran, 2);
    }
    {
        Steps s;
        // Both arguments are errors of different kinds, so the result shows which one won, and the
        // count of 1 shows that the second step never ran.
        EXPECT_THAT(try_into_value(s, first, second), HasError(Error::Kind::Io, "first failed"));
        EXPECT_EQ(s.ran, 1);
    }
    {
        Steps s;
        EXPECT_THAT(try_into_value(s, {}, second), HasError(Error::Kind::Json, "second failed"));
        EXPECT_EQ(s.ran, 2);
    }
    {
        Steps s;
        EXPECT_THAT(try_into_void(s, 1, {}), IsOk());
        EXPECT_EQ(s.ran, 2);
    }
    {
        Steps s;
        EXPECT_THAT(try_into_void(s, first, second), HasError(Error::Kind::Io, "first failed"));
        EXPECT_EQ(s.ran, 1);
    }
}

TEST(ResultMacros, AssignOrReturnDeclaresOrAssignsTheValue) {
    {
        Steps s;
        auto r = assign_twice(s, 4, 2);
        ASSERT_THAT(r, IsOk());
        EXPECT_EQ(*r, 42);
    }
    {
        Steps s;
        EXPECT_THAT(assign_twice(s, Error::config("no a"), 2), HasError(Error::Kind::Config, "no a"));
        // The first step failed, so the function returned before b was even declared.
        EXPECT_EQ(s.ran, 1);
    }
    {
        Steps s;
        EXPECT_THAT(assign_twice(s, 4, Error::http("no b")), HasError(Error::Kind::Http, "no b"));
        EXPECT_EQ(s.ran, 2);
    }
    {
        Steps s;
        int out = -1;
        EXPECT_THAT(assign_into_void(s, 7, out), IsOk());
        EXPECT_EQ(out, 7);
        EXPECT_THAT(assign_into_void(s, Error::login("refused"), out), HasError(Error::Kind::Login, "refused"));
        // The refused call left the 7 from the earlier success in place.
        EXPECT_EQ(out, 7);
    }
}

// A move-only value comes out of the macro without a copy.
Result<int> take_unique(Result<std::unique_ptr<int>> r) {
    // The result must be passed as an rvalue, because a unique_ptr cannot be copied out of it.
    QUILLON_ASSIGN_OR_RETURN(std::unique_ptr<int> p, std::move(r));
    return *p;
}

TEST(ResultMacros, AssignOrReturnMovesTheValue) {
    EXPECT_EQ(take_unique(std::make_unique<int>(5)).value(), 5);
    EXPECT_THAT(take_unique(Error::io("gone")), HasError(Error::Kind::Io, "gone"));
}

TEST(ResultAccess, ValueOrAndMatchers) {
    Result<std::string> good("x"), bad(Error::json("broken"));
    EXPECT_EQ(good.value_or("fallback"), "x");
    EXPECT_EQ(bad.value_or("fallback"), "fallback");
    Result<std::string> moved_from(Error::json("broken"));
    // Calling it on an rvalue may select a different overload from the lvalue call above, so the
    // fallback is checked for both.
    EXPECT_EQ(std::move(moved_from).value_or("moved"), "moved");
    // value_or on an error leaves the error where it was.
    EXPECT_THAT(moved_from, HasError(Error::Kind::Json, "broken"));  // NOLINT(bugprone-use-after-move)
    EXPECT_THAT(bad, HasError(Error::Kind::Json, StartsWith("bro")));
    EXPECT_THAT(bad, HasErrorKind(Error::Kind::Json));
    EXPECT_THAT(bad, ::testing::Not(HasErrorKind(Error::Kind::Io)));
    // A plain string must equal the whole message, so "broke" does not match "broken"; a prefix
    // needs StartsWith, as used above.
    EXPECT_THAT(bad, ::testing::Not(HasError(Error::Kind::Json, "broke")));
    // Given a success, the error matchers report no match instead of reading an error that is not
    // there, which would abort.
    EXPECT_THAT(good, ::testing::Not(HasErrorKind(Error::Kind::Json)));
    EXPECT_THAT(bad, ::testing::Not(IsOk()));
}

// What a failing expectation shows: kinds, texts and the fields that are present, not bytes.
TEST(ResultPrinting, ShowsErrorsAndRecordFields) {
    using ::testing::PrintToString;
    EXPECT_EQ(PrintToString(Result<int>(Error::io("disk full"))), "Result holding Io error \"disk full\"");
    EXPECT_EQ(PrintToString(Result<void>()), "Result holding success");
    // Only the fields set here may appear in the printed text. The raw JSON is shown as it stands,
    // without quotes or escapes around it.
    Position p;
    p.accountId = "A1";
    p.positionKey = PositionKey{"AAPL", std::nullopt};
    p.quantity = 2.5;
    p.takeProfit = RawJson(R"({"price":1})");
    EXPECT_EQ(PrintToString(Result<Position>(p)),
              "Result holding Position{accountId: \"A1\", positionKey: PositionKey{instrumentId: \"AAPL\"}, "
              "quantity: 2.5, takeProfit: {\"price\":1}}");
    ::testing::StringMatchResultListener listener;
    // The kinds agree and only the messages differ, so the explanation has to show the actual
    // error to be of use.
    EXPECT_FALSE(
        ::testing::ExplainMatchResult(HasError(Error::Kind::Json, "x"), Result<int>(Error::json("y")), &listener));
    EXPECT_EQ(listener.str(), "which is Json error \"y\"");
    EXPECT_EQ(::testing::DescribeMatcher<Result<int>>(HasError(Error::Kind::Json, "x")),
              "is an error of kind Json whose message is equal to \"x\"");
}

// Reading the wrong side is a defined failure in every build, naming the access and the error.
TEST(ResultAccessDeathTest, WrongSideAbortsWithAMessage) {
    // EXPECT_DEATH runs its statement in a child process, so the moves below do not touch the
    // parent's objects. The patterns are regular expressions, hence the escaped parentheses and
    // star.
    Result<std::string> bad(Error::config("missing field `broker`"));
    Result<std::string> good("x");
    Result<void> failed(Error::io("disk full"));
    Result<void> done;
    EXPECT_DEATH((void)bad.value(), "Result::value\\(\\) called on an error: config error: missing field `broker`");
    EXPECT_DEATH((void)*bad, "Result::operator\\* called on an error: config error: missing field `broker`");
    EXPECT_DEATH((void)bad->size(), "Result::operator-> called on an error: config error: missing field `broker`");
    EXPECT_DEATH((void)std::move(bad).value(), "Result::value\\(\\) called on an error: config error");
    EXPECT_DEATH((void)good.error(), "Result::error\\(\\) called on a value");
    EXPECT_DEATH((void)std::move(good).error(), "Result::error\\(\\) called on a value");
    EXPECT_DEATH(failed.value(), "Result::value\\(\\) called on an error: IO error: disk full");
    EXPECT_DEATH((void)done.error(), "Result::error\\(\\) called on a value");
}

}  // namespace
}  // namespace quillon
