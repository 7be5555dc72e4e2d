/*
 * Looks up process environment variables with std::getenv and hands back a copy of the value.
 */
#include "virtcam_helper/environment.h"

#include <cstdlib>

namespace rmx_helper {

std::optional<std::string> get_environment_variable(char const* name)
{
    if (name == nullptr)
        return std::nullopt;
    char const* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> get_environment_variable(std::string const& name)
{
    return get_environment_variable(name.c_str());
}

std::optional<std::string> get_environment_variable(std::string_view name)
{
    // A view need not end in a null character, which std::getenv relies on, so it is copied first.
    return get_environment_variable(std::string(name));
}

} // namespace rmx_helper
