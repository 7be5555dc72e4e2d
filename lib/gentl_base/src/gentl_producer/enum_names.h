#pragma once

#include "gentl_producer/GenTL.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace GenTL::Debug {

// Name of a GenTL constant, or an empty text for a value its enumeration does not list.
#define GENTL_ENUM_BEGIN(Type) std::string_view enum_to_string(Type value) noexcept;
#include "gentl_producer/gentl_enums.def"

// "<label> = <name>", or "<label> = <value>" (signed decimal) for a value without a name.
template <class E>
std::string print_gentl_enum_as_param(char const* label, E value)
{
    auto const name = enum_to_string(value);
    if (!name.empty())
        return fmt::format("{} = {}", label, name);
    return fmt::format("{} = {}", label, static_cast<int32_t>(value));
}

} // namespace GenTL::Debug
