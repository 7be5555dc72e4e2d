/*
 * Paints a diagonal colour ramp from one number per pixel, its x + y advanced by four per frame.
 * Masks replace branches in the inner loop, which keeps it easy to vectorize.
 */
#include "virtual_camera/transform/pattern_gen.h"

#include "vornix_img_lib/kernel_attributes.h"

#include <cstddef>
#include <cstdint>

namespace VirtualCamera::transform {

QV9_KERNEL_CLONES
void generate_opt_BGR24(img::img_descriptor const& image, unsigned long long frame) noexcept
{
    std::uint8_t* const data = image.planes[0].data;
    std::ptrdiff_t const pitch = image.planes[0].pitch;
    int const width = image.dim.width;
    if (data == nullptr)
        return;
    for (int y = 0; y < image.dim.height; ++y) {
        std::uint8_t* const row = data + std::ptrdiff_t(y) * pitch;
        // Wrapping at 32 bits is harmless for any frame number, since only the low 11 bits of v
        // are used.
        std::uint32_t const start = std::uint32_t(y) + std::uint32_t(frame * 4u);
        for (int x = 0; x < width; ++x) {
            std::uint32_t const v = start + std::uint32_t(x);
            std::uint32_t const c = v & 0xFFu;
            // 0 - 1 is all ones and 0 - 0 is zero, so the bit keeps or clears c: v = 308 gives
            // blue 52.
            row[3 * x + 0] = std::uint8_t(c & (0u - ((v >> 8) & 1u)));
            row[3 * x + 1] = std::uint8_t(c & (0u - ((v >> 9) & 1u)));
            row[3 * x + 2] = std::uint8_t(c & (0u - ((v >> 10) & 1u)));
        }
    }
}

} // namespace VirtualCamera::transform
