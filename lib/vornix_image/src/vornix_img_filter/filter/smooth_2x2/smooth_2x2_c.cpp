#include "vornix_img_filter/filter/smooth_2x2/smooth_2x2.h"

#include <cstddef>
#include <cstdint>

namespace img_filter::filter::smooth_2x2 {

void apply_y8_c(img::img_descriptor const& image, filter_params const&) noexcept
{
    int const w = image.dim.width;
    int const h = image.dim.height;
    std::uint8_t* const data = image.planes[0].data;
    if (w < 2 || h < 2 || data == nullptr)
        return;
    std::ptrdiff_t const pitch = image.planes[0].pitch;
    // Top to bottom: each row reads the row below before that row is rewritten.
    for (int y = 0; y + 1 < h; ++y) {
        std::uint8_t* row = data + std::ptrdiff_t(y) * pitch;
        detail::exact_means(row, row + pitch, 0, w);
    }
}

} // namespace img_filter::filter::smooth_2x2
