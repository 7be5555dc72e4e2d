// NEON white balance: 16 samples (8-bit) or 8 samples (16-bit) per step, the multipliers laid out
// in alternating lanes (even-column gain, odd-column gain) and in the swapped arrangement. A row
// whose width is not a whole number of steps ends with one step over its last samples, read before
// the row is written so that the overlap is computed once from unchanged values.

#include "vornix_img_filter/filter/whitebalance/whitebalance.h"

#include "vornix_img_filter/filter/whitebalance/whitebalance_neon.h"

#include <cstddef>

namespace img_filter::filter::whitebalance {
namespace detail {
namespace {

struct by8 {
    using sample = std::uint8_t;
    using lanes = uint8x8_t;
    static constexpr int step = 16;
    static lanes alternate(std::uint8_t even, std::uint8_t odd) { return alternate_multipliers8(even, odd); }
    using vector = uint8x16_t;
    static vector load(std::uint8_t const* p) { return vld1q_u8(p); }
    static void store(std::uint8_t* p, vector v) { vst1q_u8(p, v); }
    static vector apply(vector s, lanes m) { return apply_multipliers8(s, m); }
};

struct by16 {
    using sample = std::uint16_t;
    using lanes = uint16x4_t;
    static constexpr int step = 8;
    static lanes alternate(std::uint8_t even, std::uint8_t odd)
    {
        std::uint16_t const m[4] = {even, odd, even, odd};
        return vld1_u16(m);
    }
    using vector = uint16x8_t;
    static vector load(std::uint8_t const* p) { return img::neon::load_u16x8(p); }
    static void store(std::uint8_t* p, vector v) { img::neon::store(p, v); }
    // min(65535, (s x m) >> 6)
    static vector apply(vector s, lanes m)
    {
        return vcombine_u16(vqshrn_n_u32(vmull_u16(vget_low_u16(s), m), 6), vqshrn_n_u32(vmull_u16(vget_high_u16(s), m), 6));
    }
};

template <class D>
void apply_neon(img::img_descriptor const& image, filter_params const& params) noexcept
{
    auto const pattern = wb_pattern(image.fourcc);
    auto const multipliers = wb_u8_params::create(params);
    int const width = image.dim.width;
    if (!pattern || multipliers.neutral() || width < D::step)
        return;
    auto const cell = by_cell(multipliers.m, *pattern);
    // By row parity: lanes starting on an even column, and starting on an odd one.
    typename D::lanes const straight[2] = {D::alternate(cell[0], cell[1]), D::alternate(cell[2], cell[3])};
    typename D::lanes const swapped[2] = {D::alternate(cell[1], cell[0]), D::alternate(cell[3], cell[2])};
    int const last = width - D::step;
    for (int y = 0; y < image.dim.height; ++y) {
        std::uint8_t* row = image.planes[0].data + std::ptrdiff_t(y) * image.planes[0].pitch;
        auto const at = [row](int x) { return row + std::ptrdiff_t(x) * std::ptrdiff_t(sizeof(typename D::sample)); };
        int const parity = y & 1;
        typename D::vector const tail = D::load(at(last));
        int x = 0;
        for (; x <= last; x += D::step)
            D::store(at(x), D::apply(D::load(at(x)), straight[parity]));
        if (x < width)
            D::store(at(last), D::apply(tail, (last & 1) ? swapped[parity] : straight[parity]));
    }
}

} // namespace

void apply_wb_by8_neon(img::img_descriptor const& image, filter_params const& params) { apply_neon<by8>(image, params); }
void apply_wb_by16_neon(img::img_descriptor const& image, filter_params const& params) { apply_neon<by16>(image, params); }

} // namespace detail

dispatch::filter_kernel get_apply_img_neon(img::img_type const& type) noexcept
{
    if (type.dim.width < 16)
        return nullptr;
    using enum img::fourcc;
    switch (type.fourcc) {
    case BA81:
    case GBRG:
    case GRBG:
    case RGGB: return detail::apply_wb_by8_neon;
    case BG16:
    case GB16:
    case BA16:
    case RG16: return detail::apply_wb_by16_neon;
    default: return nullptr;
    }
}

} // namespace img_filter::filter::whitebalance
