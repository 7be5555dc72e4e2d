// NEON conversions to 8 bits with white balance on the way. The fused kernels take the 8-bit
// value of each sample as the plain conversion gives it and scale it by the 2.6 fixed-point
// multiplier of its cell position, rows in pairs and 16 pixels per step, the last step ending at
// the row's last pixel. They need an even width of at least 16 (32 from 16 bits) and an even
// height, which their getters ask. The spacked packings convert first, then white-balance the
// 8-bit image in place.

#include "vornix_img_filter/transform/raw/raw_depth.h"

#include "vornix_img_filter/filter/whitebalance/whitebalance.h"
#include "vornix_img_filter/filter/whitebalance/whitebalance_neon.h"
#include "vornix_img_filter/transform/raw/raw_unpack16_neon.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/neon.h"

#include <array>
#include <cstddef>

namespace img_filter::transform {
namespace {

namespace wb = img_filter::filter::whitebalance::detail;
using img::fcc1x_packed::fccXX_pack_type;

// The 8-bit values of 16 pixels from the start of a group, by source layout.
template <int Shift>
struct words { // one little-endian word per pixel, the high 8 bits of a Shift + 8 bit sample
    static constexpr int bytes_per_16 = 32;
    static uint8x16_t load(std::uint8_t const* s)
    {
        return vcombine_u8(vshrn_n_u16(img::neon::load_u16x8(s), Shift), vshrn_n_u16(img::neon::load_u16x8(s + 16), Shift));
    }
};
struct mipi10 { // the four high bytes of each 5-byte group
    static constexpr int bytes_per_16 = 20;
    static uint8x16_t load(std::uint8_t const* s)
    {
        using layout = img::raw_packing::raw10_mipi;
        return raw_depth::high_bytes16<layout>(s, raw_depth::high_byte_picks<layout>());
    }
};
template <int First, int Second>
struct two_high_bytes { // the two high bytes of each 3-byte group
    static constexpr int bytes_per_16 = 24;
    static uint8x16_t load(std::uint8_t const* s)
    {
        uint8x8x3_t const b = vld3_u8(s);
        uint8x8x2_t const z = vzip_u8(b.val[First], b.val[Second]);
        return vcombine_u8(z.val[0], z.val[1]);
    }
};

template <fccXX_pack_type Type>
struct source_of;
template <>
struct source_of<img::fcc1x_packed::fcc10> : words<2> {};
template <>
struct source_of<img::fcc1x_packed::fcc12> : words<4> {};
template <>
struct source_of<img::fcc1x_packed::fcc10_mipi> : mipi10 {};
template <>
struct source_of<img::fcc1x_packed::fcc12_mipi> : two_high_bytes<0, 1> {};
template <>
struct source_of<img::fcc1x_packed::fcc12_packed> : two_high_bytes<0, 2> {};

template <class Source>
void fused_wb(img::img_descriptor const& dst, img::img_descriptor const& src, transform_params const& params) noexcept
{
    int const width = dst.dim.width;
    if (width < 16)
        return;
    // The gains of the source's cell order (GBRG for codes that have none), whatever the enable flag.
    auto const& gains = params.whitebalance.gains;
    std::array<std::uint8_t, 4> const m{wb::fixed_multiplier(gains[0]), wb::fixed_multiplier(gains[1]),
                                        wb::fixed_multiplier(gains[2]), wb::fixed_multiplier(gains[3])};
    auto const cell = wb::by_cell(m, img::by_transform::convert_bayer_fcc_to_pattern(src.fourcc));
    uint8x8_t const lanes[2] = {wb::alternate_multipliers8(cell[0], cell[1]), wb::alternate_multipliers8(cell[2], cell[3])};
    int const last = width - 16;
    for (int y = 0; y < dst.dim.height; ++y) {
        auto* d = dst.planes[0].data + std::ptrdiff_t(y) * dst.planes[0].pitch;
        auto const* s = src.planes[0].data + std::ptrdiff_t(y) * src.planes[0].pitch;
        auto const step = [&](int x) {
            // x is a whole number of groups, so x * bytes_per_16 / 16 is the group's byte offset.
            auto const* group = s + std::ptrdiff_t(x) * Source::bytes_per_16 / 16;
            vst1q_u8(d + x, wb::apply_multipliers8(Source::load(group), lanes[y & 1]));
        };
        int x = 0;
        for (; x <= last; x += 16)
            step(x);
        if (x < width)
            step(last);
    }
}

} // namespace

void transform_fcc16_to_fcc8_wb_neon_v0(img::img_descriptor const& dst, img::img_descriptor const& src,
                                        transform_params const& params)
{
    fused_wb<words<8>>(dst, src, params);
}

namespace fcc1x_packed {

template <fccXX_pack_type Type>
void transform_wb_fcc12m_to_fcc8_neon_v0(img::img_descriptor const& dst, img::img_descriptor const& src,
                                         transform_params const& params)
{
    fused_wb<source_of<Type>>(dst, src, params);
}

// Converts, then white-balances the destination in place with the parameters' white balance.
void transform_wb_fcc1x_to_fcc8_neon_sep(img::img_descriptor const& dst, img::img_descriptor const& src,
                                         transform_params const& params)
{
    auto const dst_type = img::img_type{dst.fourcc, dst.dim};
    auto const convert = get_transform_fcc10or12_packed_to_fcc8_neon_v0(dst_type, img::img_type{src.fourcc, src.dim});
    auto const balance = filter::whitebalance::get_apply_img_neon(dst_type);
    if (convert == nullptr || balance == nullptr)
        return;
    convert(dst, src);
    filter::filter_params filter;
    filter.whitebalance = params.whitebalance;
    balance(dst, filter);
}

namespace {

// The fused kernels' size: an even width of at least `min_width`, an even height.
bool fused_size(img::img_type const& dst, int min_width) noexcept
{
    return dst.dim.width >= min_width && dst.dim.width % 2 == 0 && dst.dim.height % 2 == 0;
}

dispatch::param_kernel fused_kernel(fccXX_pack_type type) noexcept
{
    using namespace img::fcc1x_packed;
    switch (type) {
    case fcc10: return transform_wb_fcc12m_to_fcc8_neon_v0<fcc10>;
    case fcc10_mipi: return transform_wb_fcc12m_to_fcc8_neon_v0<fcc10_mipi>;
    case fcc12: return transform_wb_fcc12m_to_fcc8_neon_v0<fcc12>;
    case fcc12_mipi: return transform_wb_fcc12m_to_fcc8_neon_v0<fcc12_mipi>;
    case fcc12_packed: return transform_wb_fcc12m_to_fcc8_neon_v0<fcc12_packed>;
    default: return nullptr;
    }
}

} // namespace

dispatch::param_kernel get_transform_fcc1x_to_fcc8_neon_sep(img::img_type const& dst, img::img_type const& src) noexcept
{
    if (raw_depth::accepted_packing(dst, src, 8) == img::fcc1x_packed::none ||
        filter::whitebalance::get_apply_img_neon(dst) == nullptr)
        return nullptr;
    return transform_wb_fcc1x_to_fcc8_neon_sep;
}

dispatch::param_kernel get_transform_fcc1x_to_fcc8_neon_v0(img::img_type const& dst, img::img_type const& src) noexcept
{
    auto const type = raw_depth::accepted_packing(dst, src, 8);
    if (type == img::fcc1x_packed::none)
        return nullptr;
    if (auto const fused = fused_kernel(type))
        return fused_size(dst, 16) ? fused : nullptr;
    return get_transform_fcc1x_to_fcc8_neon_sep(dst, src);
}

} // namespace fcc1x_packed

dispatch::param_kernel get_transform_fcc16_to_fcc8_wb_neon(img::img_type const& dst, img::img_type const& src) noexcept
{
    if (dst.dim != src.dim || dst.dim.width < 32 || dst.dim.width % 2 != 0 || dst.dim.height % 2 != 0)
        return nullptr;
    auto const table = get_transform_fcc16_to_fcc8_neon();
    for (auto const& e : table)
        if (e.dst == dst.fourcc && e.src == src.fourcc)
            return transform_fcc16_to_fcc8_wb_neon_v0;
    return nullptr;
}

} // namespace img_filter::transform
