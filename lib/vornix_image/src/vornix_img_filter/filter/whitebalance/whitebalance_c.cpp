/*
 * Scales every Bayer sample in place by the gain of its position in the 2 x 2 colour cell.
 * get_apply_img_c picks a kernel from the fourcc; the kernel then looks up the cell order with
 * wb_pattern, arranges its four gains with by_cell and hands them to one shared row walk. The
 * integer kernels first turn the gains into fixed-point multipliers, while the float kernel uses
 * them as they are.
 */
#include "vornix_img_filter/filter/whitebalance/whitebalance.h"

#include "vornix_img_lib/kernel_attributes.h"
#include "vornix_img_lib/raw_packing.h"

#include <algorithm>
#include <cstddef>

namespace img_filter::filter::whitebalance {
namespace detail {
namespace {

using img::fourcc;

std::uint8_t* row_of(img::img_descriptor const& image, int y) noexcept
{
    return image.planes[0].data + std::ptrdiff_t(y) * image.planes[0].pitch;
}

// Rows in pairs and pixels in pairs: a last row of an odd height takes the even-row gains, a last
// pixel of an odd width the even-column gain.
template <class Sample, class Gain, class Apply>
inline void for_each_cell_sample(img::img_descriptor const& image, std::array<Gain, 4> const& cell, Apply apply) noexcept
{
    int const width = image.dim.width;
    using img::raw_packing::load_sample;
    using img::raw_packing::store_sample;
    for (int y = 0; y < image.dim.height; ++y) {
        std::uint8_t* row = row_of(image, y);
        // Row parity selects entries 0 and 1 or entries 2 and 3, so y = 3 uses 2 and 3. Parity
        // counts from the first row of the descriptor, so a stripe of a larger image must start on
        // an even row to keep the colours in phase.
        Gain const even = cell[std::size_t(2 * (y & 1))], odd = cell[std::size_t(2 * (y & 1) + 1)];
        int x = 0;
        for (; x + 1 < width; x += 2) {
            store_sample(row, x, apply(load_sample<Sample>(row, x), even));
            store_sample(row, x + 1, apply(load_sample<Sample>(row, x + 1), odd));
        }
        if (x < width)
            store_sample(row, x, apply(load_sample<Sample>(row, x), even));
    }
}

// Leaves the image untouched when the code is no known Bayer code or all multipliers are 64. Max
// is the largest value of Sample.
template <class Sample, unsigned Max>
inline void apply_fixed(img::img_descriptor const& image, filter_params const& params) noexcept
{
    auto const pattern = wb_pattern(image.fourcc);
    auto const multipliers = wb_u8_params::create(params);
    if (!pattern || multipliers.neutral())
        return;
    for_each_cell_sample<Sample>(image, by_cell(multipliers.m, *pattern), [](Sample s, std::uint8_t m) {
        // The limit comes before the narrowing cast, which would otherwise wrap: 200 x 96 >> 6 is
        // 300 and becomes 255. The largest product, 65535 x 255, fits in unsigned.
        return Sample(std::min(Max, (unsigned(s) * m) >> 6));
    });
}

} // namespace

std::uint8_t fixed_multiplier(float gain) noexcept
{
    float const scaled = gain * 64.f;
    if (!(scaled > 0.f)) // negative or NaN
        return 0;
    // Tested before the cast because converting a float beyond the target's range is undefined. A
    // gain of 4 gives 256 and is held at 255, so the strongest effective gain is 255/64, just
    // under 4.
    return scaled >= 255.f ? 255 : std::uint8_t(scaled);
}

wb_u8_params wb_u8_params::create(img::whitebalance_params const& wb) noexcept
{
    // Starts with all 64, so disabled white balance yields a neutral set and the integer kernels
    // return early.
    wb_u8_params p;
    if (wb.enabled)
        for (std::size_t i = 0; i < 4; ++i)
            p.m[i] = fixed_multiplier(wb.gains[i]);
    return p;
}

wb_u8_params wb_u8_params::create(filter_params const& params) noexcept { return create(params.whitebalance); }

// The cell order can't be read off the name: BA81 is BGGR, yet BA16 and BAf0 are GRBG.
std::optional<img::by_transform::by_pattern> wb_pattern(img::fourcc code) noexcept
{
    using enum img::fourcc;
    switch (code) {
    case BA81:
    case BG16:
    case BGf0: return img::by_transform::BGGR;
    case GBRG:
    case GB16:
    case GBf0: return img::by_transform::GBRG;
    case GRBG:
    case BA16:
    case BAf0: return img::by_transform::GRBG;
    case RGGB:
    case RG16:
    case RGf0: return img::by_transform::RGGB;
    default: return std::nullopt;
    }
}

QV9_KERNEL_CLONES void apply_wb_by8_c(img::img_descriptor const& image, filter_params const& params)
{
    apply_fixed<std::uint8_t, 255>(image, params);
}

QV9_KERNEL_CLONES void apply_wb_by16_c(img::img_descriptor const& image, filter_params const& params)
{
    apply_fixed<std::uint16_t, 65535>(image, params);
}

// min(s x g, 1) with a NaN product giving 1; no lower bound. Ignores the enabled flag.
QV9_KERNEL_CLONES void apply_wb_byfloat_c(img::img_descriptor const& image, filter_params const& params)
{
    auto const pattern = wb_pattern(image.fourcc);
    auto const& gains = params.whitebalance.gains;
    // With all gains exactly 1 the samples are not visited, so values above 1 are not limited
    // either. A NaN gain never compares equal and therefore goes through the loop.
    if (!pattern || gains == std::array<float, 4>{1.f, 1.f, 1.f, 1.f})
        return;
    for_each_cell_sample<float>(image, by_cell(gains, *pattern), [](float s, float g) {
        float const p = s * g;
        return p < 1.f ? p : 1.f;
    });
}

} // namespace detail

dispatch::filter_kernel get_apply_img_c(img::img_type const& type) noexcept
{
    using enum img::fourcc;
    switch (type.fourcc) {
    case BA81:
    case GBRG:
    case GRBG:
    case RGGB: return detail::apply_wb_by8_c;
    case BG16:
    case GB16:
    case BA16:
    case RG16: return detail::apply_wb_by16_c;
    case BGf0:
    case GBf0:
    case BAf0:
    case RGf0: return detail::apply_wb_byfloat_c;
    default: return nullptr;
    }
}

} // namespace img_filter::filter::whitebalance
