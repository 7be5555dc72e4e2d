#pragma once

// Parameter texts of the call trace: every argument of an exported function is shown as
// "<label> = <value>", printed by the kind of its type. Nothing here runs unless a trace line is
// being written.

#include "gentl_producer/GenTL.h"
#include "gentl_producer/enum_names.h"

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

namespace GenTL::Debug {

// A register address, shown in hexadecimal. Its label is cut to the text between the braces.
struct dump_hex {
    uint64_t value;
};

// Bytes shown as a hex dump of at most 16 bytes. Its label is cut to the text between the first
// "(" and the last ",".
struct dump_buffer {
    dump_buffer(void const* data, size_t size) noexcept : data(data), size(size) {}
    // The count behind a size pointer; no bytes when the pointer is null.
    dump_buffer(void const* data, size_t const* size) noexcept : data(data), size(size ? *size : 0) {}
    void const* data;
    size_t size;
};

// An info answer shown as a value of its INFO_DATATYPE. Its label is cut to the text between the
// first "(" and the first ",".
struct dump_void_ptr {
    void const* data;
    INFO_DATATYPE const* type;
};

namespace detail {

using text = std::string;

// The text before the first carriage return, else before the first line feed, followed by
// " (...)"; a text without either stays whole.
std::string sanitize_string_newlines(std::string_view value);

std::string_view cut_label(std::string_view label, char open, char close, bool last_close);

void print_param(text& out, char const* label, void const* pointer);        // handle or pointer
void print_param(text& out, char const* label, void* const* pointer);       // pointer to handle
void print_param(text& out, char const* label, char const* value);          // text
void print_param(text& out, char const* label, bool8_t const* flag);        // pointer to flag
void print_param(text& out, char const* label, dump_hex address);           // register address
void print_param(text& out, char const* label, dump_buffer bytes);          // byte dump
void print_param(text& out, char const* label, dump_void_ptr value);        // typed info value

template <class T>
concept number = std::unsigned_integral<T> && sizeof(T) >= sizeof(uint32_t);

template <number T>
void print_param(text& out, char const* label, T value)
{
    fmt::format_to(std::back_inserter(out), "{} = {}", label, value);
}

template <number T>
void print_param(text& out, char const* label, T const* value)
{
    if (!value)
        fmt::format_to(std::back_inserter(out), "{} = <null>", label);
    else
        fmt::format_to(std::back_inserter(out), "*{} = {}", label, *value);
}

template <class E>
    requires std::is_enum_v<E>
void print_param(text& out, char const* label, E value)
{
    out += print_gentl_enum_as_param(label, value);
}

template <class E>
    requires std::is_enum_v<E>
void print_param(text& out, char const* label, E const* value)
{
    if (!value) {
        fmt::format_to(std::back_inserter(out), "{} = <null>", label);
        return;
    }
    out += '*';
    print_param(out, label, *value);
}

inline void append_params(text&) {}

template <class T, class... Rest>
void append_params(text& out, char const* label, T const& value, Rest const&... rest)
{
    print_param(out, label, value);
    if constexpr (sizeof...(Rest) > 0) {
        out += ", ";
        append_params(out, rest...);
    }
}

} // namespace detail

using detail::sanitize_string_newlines;

// The parameter text of label and value pairs, joined by ", ".
template <class T, class... Rest>
std::string print_params(char const* label, T const& value, Rest const&... rest)
{
    static_assert(sizeof...(Rest) % 2 == 0, "print_params takes label and value pairs");
    std::string out;
    detail::append_params(out, label, value, rest...);
    return out;
}

// The three outputs of an info answer: its type by name, its value as that type, its size.
std::string print_info_outputs(INFO_DATATYPE const* piType, char const* value_label, void const* pBuffer,
    char const* size_label, size_t const* piSize);

} // namespace GenTL::Debug
