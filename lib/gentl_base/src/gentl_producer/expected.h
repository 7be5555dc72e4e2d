/*
 * Holds either a result or an Error in one variant, where index 0 marks success and index 1
 * failure, and has_value() tells which side may be read.
 */
#pragma once

#include "gentl_producer/error.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace GenTL {

// A value of type T or a GenTL::Error (the compiler in use has no std::expected).
template <class T>
class expected {
    static_assert(!std::is_same_v<T, Error>, "use GenTL::Error itself for operations without a value");

public:
    using value_type = T;

    template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&>>>
    expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    expected(unexpected error) noexcept : state_(std::in_place_index<1>, std::move(error.error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // std::get throws std::bad_variant_access if the error is held, and the operators below
    // inherit that check.
    T& value() & { return std::get<0>(state_); }
    T const& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }

    Error const& error() const& { return std::get<1>(state_); }
    // Moving the error out leaves the index at 1, so the object still reports a failure.
    Error&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

} // namespace GenTL
