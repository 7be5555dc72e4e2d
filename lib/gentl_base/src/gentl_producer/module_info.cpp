/*
 * Turns a transport-layer type text into its number by searching a small fixed table; the match is
 * exact, so "GEV" gives 3 but "gev" gives 0.
 */
#include "gentl_producer/module_info.h"

#include <array>
#include <utility>

namespace GenTL {

int32_t to_TLType(std::string_view type) noexcept
{
    static constexpr std::array<std::pair<std::string_view, int32_t>, 11> types{{
        {"Mixed", 1}, {"Custom", 2}, {"GEV", 3}, {"CL", 4}, {"IIDC", 5}, {"UVC", 6},
        {"CXP", 7}, {"CLHS", 8}, {"U3V", 9}, {"Ethernet", 10}, {"PCI", 11},
    }};
    for (auto const& [name, number] : types)
        if (name == type)
            return number;
    return 0;
}

} // namespace GenTL
