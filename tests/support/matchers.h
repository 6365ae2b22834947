// gmock matchers for Result<T> and Result<void>: EXPECT_THAT(r, IsOk()), EXPECT_THAT(r, HasError(kind, text)).
// A failing match prints the error's kind and text, or the value it got instead.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <gmock/gmock.h>

#include "error.h"
#include "result.h"
#include "support/printers.h"

namespace quillon::test_support {

class IsOkMatcher {
public:
    template <class R>
    bool MatchAndExplain(const R& result, ::testing::MatchResultListener* listener) const {
        if (result.has_value()) return true;
        *listener << "which is an error: " << describe(result.error());
        return false;
    }
    void DescribeTo(std::ostream* os) const { *os << "has a value"; }
    void DescribeNegationTo(std::ostream* os) const { *os << "is an error"; }
};

class HasErrorMatcher {
public:
    HasErrorMatcher(std::optional<Error::Kind> kind, std::optional<::testing::Matcher<const std::string&>> message)
        : kind_(kind), message_(std::move(message)) {}

    template <class R>
    bool MatchAndExplain(const R& result, ::testing::MatchResultListener* listener) const {
        if (result.has_value()) {
            *listener << "which has a value";
            return false;
        }
        const Error& error = result.error();
        *listener << "which is " << describe(error);
        return (!kind_ || error.kind() == *kind_) && (!message_ || message_->Matches(error.message()));
    }
    void DescribeTo(std::ostream* os) const {
        *os << "is an error";
        if (kind_) *os << " of kind " << kind_name(*kind_);
        if (message_) {
            *os << " whose message ";
            message_->DescribeTo(os);
        }
    }
    void DescribeNegationTo(std::ostream* os) const {
        *os << "is not ";
        DescribeTo(os);
    }

private:
    std::optional<Error::Kind> kind_;
    std::optional<::testing::Matcher<const std::string&>> message_;
};

// The Result has a value (Result<void>: succeeded).
inline ::testing::PolymorphicMatcher<IsOkMatcher> IsOk() { return ::testing::MakePolymorphicMatcher(IsOkMatcher()); }

// The Result failed with this kind and message(): a string is compared exactly, a matcher
// (StartsWith, HasSubstr) is applied to the message.
template <class Text>
::testing::PolymorphicMatcher<HasErrorMatcher> HasError(Error::Kind kind, Text&& message) {
    return ::testing::MakePolymorphicMatcher(
        HasErrorMatcher(kind, ::testing::MatcherCast<const std::string&>(std::forward<Text>(message))));
}

// The Result failed with this kind, whatever its message.
inline ::testing::PolymorphicMatcher<HasErrorMatcher> HasErrorKind(Error::Kind kind) {
    return ::testing::MakePolymorphicMatcher(HasErrorMatcher(kind, std::nullopt));
}

}  // namespace quillon::test_support
