#pragma once

// The demosaic kernel tables: every destination with every source code, destinations outer, one
// kernel and one set of size limits for all entries, sizes in whole 2 x 2 cells.

#include "vornix_img_filter/dll_export/dispatch_types.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

namespace img_filter::transform::detail {

template <std::size_t D, std::size_t S>
constexpr std::array<dispatch::param_function_info, D * S>
demosaic_table(std::array<img::fourcc, D> dsts, std::array<img::fourcc, S> srcs, int min_width, int min_height,
               dispatch::param_kernel kernel)
{
    std::array<dispatch::param_function_info, D * S> table{};
    for (std::size_t d = 0; d < D; ++d)
        for (std::size_t s = 0; s < S; ++s)
            table[d * S + s] = {dsts[d], srcs[s], min_width, min_height, 2, 2, kernel};
    return table;
}

inline constexpr std::array<img::fourcc, 4> bayer8_codes{img::fourcc::BA81, img::fourcc::GBRG, img::fourcc::RGGB,
                                                         img::fourcc::GRBG};
inline constexpr std::array<img::fourcc, 4> bayer16_codes{img::fourcc::BG16, img::fourcc::GB16, img::fourcc::RG16,
                                                          img::fourcc::BA16};

// The edge tables: "BGR4" from the four Bayer 8 codes with its kernel, then "BGR3" with its own.
constexpr std::array<dispatch::param_function_info, 8> edge_table(int min_width, dispatch::param_kernel bgr4,
                                                                  dispatch::param_kernel bgr3)
{
    auto const first = demosaic_table<1, 4>({img::fourcc::BGR4}, bayer8_codes, min_width, 2, bgr4);
    auto const second = demosaic_table<1, 4>({img::fourcc::BGR3}, bayer8_codes, min_width, 2, bgr3);
    std::array<dispatch::param_function_info, 8> table{};
    std::copy(first.begin(), first.end(), table.begin());
    std::copy(second.begin(), second.end(), table.begin() + 4);
    return table;
}

// The kernel of the first matching entry of the first table that has one, or null.
inline dispatch::param_kernel find_in_tables(std::initializer_list<dispatch::param_table> tables, img::img_type const& dst,
                                             img::img_type const& src) noexcept
{
    for (auto table : tables)
        if (auto kernel = dispatch::find_kernel(table, dst, src))
            return kernel;
    return nullptr;
}

} // namespace img_filter::transform::detail
