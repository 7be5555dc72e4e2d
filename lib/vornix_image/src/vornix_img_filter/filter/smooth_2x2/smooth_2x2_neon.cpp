#include "vornix_img_filter/filter/smooth_2x2/smooth_2x2.h"

#include "vornix_img_lib/neon.h"

#include <cstddef>
#include <cstdint>

namespace img_filter::filter::smooth_2x2 {

void apply_y8_neon(img::img_descriptor const& image, filter_params const& params) noexcept
{
    int const w = image.dim.width;
    int const h = image.dim.height;
    std::uint8_t* const data = image.planes[0].data;
    if (w < 32 || data == nullptr) {
        apply_y8_c(image, params);
        return;
    }
    std::ptrdiff_t const pitch = image.planes[0].pitch;
    // Eight means a step; the last step reads column a + 8 <= w - 1, and writes only columns the
    // next step does not read.
    int const halved = 8 + 16 * ((w - 32 + 15) / 16);
    for (int y = 0; y + 1 < h; ++y) {
        std::uint8_t* row = data + std::ptrdiff_t(y) * pitch;
        std::uint8_t const* below = row + pitch;
        for (int x = 0; x < halved; x += 8) {
            uint8x8_t const left = vrhadd_u8(vld1_u8(row + x), vld1_u8(below + x));
            uint8x8_t const right = vrhadd_u8(vld1_u8(row + x + 1), vld1_u8(below + x + 1));
            vst1_u8(row + x, vrhadd_u8(left, right));
        }
        detail::exact_means(row, below, halved, w);
    }
}

} // namespace img_filter::filter::smooth_2x2
