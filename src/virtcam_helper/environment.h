#pragma once

// Reading the process environment.

#include <optional>
#include <string>
#include <string_view>

namespace rmx_helper {

// The variable's value (possibly empty), or nothing when it is not set.
std::optional<std::string> get_environment_variable(char const* name);
std::optional<std::string> get_environment_variable(std::string const& name);
std::optional<std::string> get_environment_variable(std::string_view name);

} // namespace rmx_helper
