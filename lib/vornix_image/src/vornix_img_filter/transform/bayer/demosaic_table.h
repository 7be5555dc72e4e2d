#pragma once

// The demosaic kernel tables: every destination with every source code, destinations outer, one
// kernel and one set of size limits for all entries, sizes in whole 2 x 2 cells.

#include "vornix_img_filter/dll_export/dispatch_types.h"

#include <array>
#include <cstddef>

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

} // namespace img_filter::transform::detail
