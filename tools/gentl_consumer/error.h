#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace gentl_consumer {

// A failed GenTL call or feature access: the GenTL error code and a text saying what failed.
// The consumer library is a test and example tool, so it reports failures by throwing this.
class Error : public std::runtime_error {
public:
    Error(std::int32_t code, std::string const& what)
        : std::runtime_error(what)
        , code_(code)
    {
    }

    std::int32_t code() const noexcept { return code_; }

private:
    std::int32_t code_;
};

} // namespace gentl_consumer
