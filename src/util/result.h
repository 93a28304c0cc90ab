#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// What an operation that can fail gives back: its value, or why it failed. The error is a
// text (for the log, or for the user where the function says so) unless callers must tell
// failures apart, as with the HTTP client's kinds. Asking a failure for its value, or a
// success for its error, is a programming error: it throws std::bad_variant_access (or
// std::bad_optional_access), which the guards contain as a panic.
//
//     util::Result<Manifest> read(...) {
//         if (...) return util::fail("manifest.json is missing");
//         return manifest;
//     }
//
// A Result<void> is a success when default-made (`return {};`).
namespace util {

// The error half of a Result, kept apart from the value so that a Result<std::string> is
// never ambiguous.
template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}

namespace detail {
template <class U>
inline constexpr bool is_failure = false;
template <class E>
inline constexpr bool is_failure<Failure<E>> = true;
} // namespace detail

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    template <class U = T>
    requires std::is_constructible_v<T, U&&> &&(!std::is_same_v<std::remove_cvref_t<U>, Result>)&&(
        !detail::is_failure<std::remove_cvref_t<U>>)explicit(!std::is_convertible_v<U&&, T>)
        Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class F>
    requires std::is_constructible_v<E, F&&> Result(Failure<F> failure)
        : state_(std::in_place_index<1>, std::move(failure.error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;

    template <class F>
    requires std::is_constructible_v<E, F&&> Result(Failure<F> failure)
        : error_(std::move(failure.error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    const E& error() const { return error_.value(); }

private:
    std::optional<E> error_;
};

} // namespace util
