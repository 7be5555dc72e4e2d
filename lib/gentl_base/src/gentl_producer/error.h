#pragma once

#include "gentl_producer/GenTL.h"

#include <fmt/format.h>

#include <cstddef>
#include <string_view>
#include <utility>

namespace GenTL {

// Standard text of a GenTL error code; empty for a code that has none.
std::string_view gc_error_to_view(GC_ERROR code) noexcept;

namespace detail {

// An owned, immutable text in one allocation: release function, length, characters, NUL.
class string_ref {
public:
    string_ref() noexcept = default;
    ~string_ref() { reset(); }
    string_ref(string_ref&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    string_ref& operator=(string_ref&& other) noexcept
    {
        if (this != &other) {
            reset();
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    string_ref(string_ref const&) = delete;
    string_ref& operator=(string_ref const&) = delete;

    // A new block holding `text`; an empty reference when the allocation fails.
    static string_ref alloc(std::string_view text) noexcept;

    explicit operator bool() const noexcept { return block_ != nullptr; }
    std::string_view view() const noexcept;
    void reset() noexcept;

private:
    struct block;
    block* block_ = nullptr;
};

} // namespace detail

// A GenTL error code with an optional text of its own. Without one, the standard text of the
// code stands for it.
class Error {
public:
    Error() noexcept = default;
    Error(GC_ERROR code) noexcept : code_(code) {}
    Error(GC_ERROR code, std::string_view text) noexcept;

    Error(Error const& other) noexcept;
    Error& operator=(Error const& other) noexcept;
    Error(Error&&) noexcept = default;
    Error& operator=(Error&&) noexcept = default;

    GC_ERROR code() const noexcept { return code_; }
    bool ok() const noexcept { return code_ == GC_ERR_SUCCESS; }
    bool failed() const noexcept { return !ok(); }
    bool has_own_text() const noexcept { return static_cast<bool>(text_); }
    // The error's own text when it has one, else the standard text of its code.
    std::string_view text() const noexcept;

private:
    GC_ERROR code_ = GC_ERR_SUCCESS;
    detail::string_ref text_;
};

// The error alternative of a value-or-error result.
struct unexpected {
    Error error;
};

// An error with a formatted text; an empty text leaves the error without one. A failure to
// format (out of memory) gives the error without text.
template <class... Args>
Error make_error_text(GC_ERROR code, fmt::format_string<Args...> format, Args&&... args) noexcept
{
    try {
        fmt::memory_buffer buffer;
        fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
        return Error(code, std::string_view(buffer.data(), buffer.size()));
    } catch (...) {
        return Error(code);
    }
}

template <class... Args>
unexpected make_unexpected_text(GC_ERROR code, fmt::format_string<Args...> format, Args&&... args) noexcept
{
    return unexpected{make_error_text(code, format, std::forward<Args>(args)...)};
}

inline unexpected make_unexpected(Error error) noexcept
{
    return unexpected{std::move(error)};
}

} // namespace GenTL

// "{code}: '{text}'", or "Unknown Error ID: '{code}'" when the error has no text at all.
template <>
struct fmt::formatter<GenTL::Error> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(GenTL::Error const& error, FormatContext& ctx) const
    {
        auto const code = static_cast<int32_t>(error.code());
        auto const text = error.text();
        if (text.empty())
            return fmt::format_to(ctx.out(), "Unknown Error ID: '{}'", code);
        return fmt::format_to(ctx.out(), "{}: '{}'", code, text);
    }
};
