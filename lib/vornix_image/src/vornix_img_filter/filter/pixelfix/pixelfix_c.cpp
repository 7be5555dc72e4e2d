#include "vornix_img_filter/filter/pixelfix/pixelfix.h"

#include "vornix_img_lib/raw_packing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace img_filter::filter::q417_pixelfix {

namespace {

using q417_pixelfix_internal::pixelfix_state_int;

// gain x value below the limit; a product that is negative or not a number gives 0, so that the
// conversion to the sample type is always defined.
inline float scaled(float gain, float value, float limit) noexcept
{
    float const v = gain * value;
    return v > 0.f ? std::min(v, limit) : 0.f;
}

// Every pixel of each band of four rows takes the gain of its position in the 2 x 4 block, by the
// brightness of the band's cell, truncated after the clamp to the sample range.
template <class T>
void apply_gains(img::img_descriptor const& image, pixelfix_state_int const& state, float limit) noexcept
{
    int const w = image.dim.width;
    for (int r = 0; r < image.dim.height; r += 4) {
        std::int32_t const* cells = state.cells + std::ptrdiff_t(r / 8) * state.cell_stride;
        for (int j = 0; j < 4; ++j) {
            std::uint8_t* row = image.planes[0].data + std::ptrdiff_t(r + j) * image.planes[0].pitch;
            for (int x = 0; x < w; x += 2) {
                using img::raw_packing::load_sample;
                using img::raw_packing::store_sample;
                float const* g = state.precalc[cells[x / 4]];
                store_sample(row, x, T(scaled(g[2 * j], float(load_sample<T>(row, x)), limit)));
                store_sample(row, x + 1, T(scaled(g[2 * j + 1], float(load_sample<T>(row, x + 1)), limit)));
            }
        }
    }
}

} // namespace

void apply_pixelfix_inplace_c(img::img_descriptor const& image, filter_params const& params) noexcept
{
    int const w = image.dim.width;
    int const h = image.dim.height;
    if (w % 2 != 0 || h % 4 != 0 || w <= 0 || h <= 0 || image.planes[0].data == nullptr)
        return;
    auto const type = img::make_img_type(image.fourcc, image.dim);
    // The state is written into the caller's block: a block too short or misaligned for it is
    // left alone, as is the image.
    auto const block = params.scratch;
    if (block.data() == nullptr || block.size() < get_scratch_space_size(type) ||
        reinterpret_cast<std::uintptr_t>(block.data()) % alignof(pixelfix_state_int) != 0)
        return;
    auto& state = *reinterpret_cast<pixelfix_state_int*>(block.data());
    q417_pixelfix_internal::pixelfix_clear_and_setup_state(state, type);
    if (image.fourcc == img::fourcc::Y800)
        q417_pixelfix_internal::pixelfix_calc_brightness_y8(image, state);
    else if (image.fourcc == img::fourcc::Y16)
        q417_pixelfix_internal::pixelfix_calc_brightness_y16(image, state);
    q417_pixelfix_internal::pixelfix_build_precalc_table(state);
    if (image.fourcc == img::fourcc::Y800)
        apply_gains<std::uint8_t>(image, state, 255.f);
    else if (image.fourcc == img::fourcc::Y16)
        apply_gains<std::uint16_t>(image, state, 65535.f);
}

} // namespace img_filter::filter::q417_pixelfix
