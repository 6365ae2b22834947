// Result<T>: either a T or an Error, never both and never empty; members named as in std::expected.
// Result<void> is success or an Error. Nothing in the library throws across its API. Reading the
// value of an error, or the error of a value, prints what happened to stderr and aborts in every build.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "error.h"

namespace quillon {

namespace detail {

// Prints "<access> called on an error: <display text>" (or "... on a value" when error is null) to
// stderr and aborts.
[[noreturn]] void result_misuse(const char* access, const Error* error);

}  // namespace detail

template <class T>
class [[nodiscard]] Result {
public:
    Result(const T& value) : v_(value) {}
    Result(T&& value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return get("Result::value()"); }
    const T& value() const& { return get("Result::value()"); }
    T&& value() && { return std::move(get("Result::value()")); }
    T& operator*() & { return get("Result::operator*"); }
    const T& operator*() const& { return get("Result::operator*"); }
    T&& operator*() && { return std::move(get("Result::operator*")); }
    T* operator->() { return &get("Result::operator->"); }
    const T* operator->() const { return &get("Result::operator->"); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T value_or(U&& fallback) && {
        return has_value() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(fallback));
    }

    const Error& error() const& { return get_error(); }
    Error&& error() && { return std::move(get_error()); }

private:
    T& get(const char* access) {
        if (!has_value()) detail::result_misuse(access, &std::get<1>(v_));
        return std::get<0>(v_);
    }
    const T& get(const char* access) const {
        if (!has_value()) detail::result_misuse(access, &std::get<1>(v_));
        return std::get<0>(v_);
    }
    Error& get_error() {
        if (has_value()) detail::result_misuse("Result::error()", nullptr);
        return std::get<1>(v_);
    }
    const Error& get_error() const {
        if (has_value()) detail::result_misuse("Result::error()", nullptr);
        return std::get<1>(v_);
    }

    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    // Checks success like value() of any other Result.
    void value() const {
        if (error_) detail::result_misuse("Result::value()", &*error_);
    }

    const Error& error() const& {
        if (!error_) detail::result_misuse("Result::error()", nullptr);
        return *error_;
    }
    Error&& error() && {
        if (!error_) detail::result_misuse("Result::error()", nullptr);
        return std::move(*error_);
    }

private:
    std::optional<Error> error_;
};

}  // namespace quillon

// Evaluates expr, a Result of any type; when it failed, returns its Error from the enclosing function,
// which may return Result<U> for any U. `QUILLON_TRY(write(path));`
#define QUILLON_TRY(expr)                                                                                             \
    do {                                                                                                              \
        if (auto&& quillon_try_result_ = (expr); !quillon_try_result_) return std::move(quillon_try_result_).error(); \
    } while (0)

// Evaluates expr, a Result<T>; when it failed, returns its Error from the enclosing function,
// otherwise declares or assigns lhs from its value. `QUILLON_ASSIGN_OR_RETURN(auto rows, fetch(id));`
#define QUILLON_ASSIGN_OR_RETURN(lhs, ...) \
    QUILLON_ASSIGN_OR_RETURN_IMPL_(QUILLON_RESULT_CONCAT_(quillon_result_, __COUNTER__), lhs, __VA_ARGS__)

#define QUILLON_RESULT_CONCAT_INNER_(a, b) a##b
#define QUILLON_RESULT_CONCAT_(a, b) QUILLON_RESULT_CONCAT_INNER_(a, b)
#define QUILLON_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, ...) \
    auto tmp = (__VA_ARGS__);                         \
    if (!tmp) return std::move(tmp).error();          \
    lhs = std::move(tmp).value()
