// Portable PWL decoders, the curve and its float table, and float Bayer to 8 bits.

#include "vornix_img_filter/transform/pwl/pwl.h"

#include "vornix_img_filter/filter/whitebalance/whitebalance.h"
#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_filter/transform/pwl/pwl_map.h"
#include "vornix_img_lib/kernel_attributes.h"
#include "vornix_img_lib/raw_packing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace transform_pwl_internal {
namespace {

// One straight piece of the curve. At a distance n past input_base the value is output_base + n x
// 2^24 / divisor, so a smaller divisor means a steeper piece.
struct segment {
    std::int64_t output_base, input_base, divisor;
};

// Sorted by input_base, which the search relies on. The divisor 5592405 gives 3 output steps per
// code, 1286 about 13046. Each piece restarts at its own output_base instead of carrying on from
// the end of the one before. The divisor 0 marks the flat top.
constexpr std::array<segment, 10> transform_pwl_control_points{{
    {0, 0, 16777216},
    {384, 384, 5592405},
    {1600, 789, 1864135},
    {3700, 1022, 211317},
    {24000, 1278, 105658},
    {73000, 1586, 52829},
    {212312, 2019, 5145},
    {1500000, 2415, 2572},
    {5000000, 2951, 1286},
    {16777215, 3854, 0},
}};

// Codes up to this one decode to 0, and every input_base is counted from it.
constexpr int black_codes = 240;

} // namespace

unsigned transform_pwl_to_int_single_value(int code) noexcept
{
    // Each segment starts at code 240 + its input base.
    std::size_t s = 0;
    // The size test comes first, so s + 1 never indexes past the last piece. Code 1029 is 789
    // above black and lands on the third piece (1600); 1030 then gives 1609.
    while (s + 1 < transform_pwl_control_points.size() &&
           code >= black_codes + transform_pwl_control_points[s + 1].input_base)
        ++s;
    auto const& seg = transform_pwl_control_points[s];
    // Reached from code 4094 (240 + 3854) on; returning here also keeps the zero divisor out of
    // the division below.
    if (seg.divisor == 0)
        return 16777215u;
    // Without the clamp code 239 would give -1, which turns into a huge value as unsigned.
    std::int64_t const c = std::max(code - black_codes, 0);
    // The product needs 64 bits: code 4093 is 902 codes into its piece, and 902 x 2^24 is about
    // 1.5e10. The division truncates, giving 5000000 + 11767534 = 16767534.
    return unsigned(seg.output_base + ((c - seg.input_base) * (std::int64_t(1) << 24)) / seg.divisor);
}

float transform_pwl_to_float_single_value(int code) noexcept
{
    // Exact: a float holds any 24-bit integer, and a power of two changes only the exponent. The
    // top value becomes 0.99999994, just below 1.
    return float(transform_pwl_to_int_single_value(code)) * 0x1p-24f;
}

float const* get_lut_for_transform_pwl_to_float() noexcept
{
    // Filled by the first call; C++ runs this initialisation once even when several threads arrive
    // together. The returned pointer stays valid until the program ends.
    static std::array<float, 4096> const lut = [] {
        std::array<float, 4096> t{};
        for (int c = 0; c < 4096; ++c)
            t[std::size_t(c)] = transform_pwl_to_float_single_value(c);
        return t;
    }();
    return lut.data();
}

} // namespace transform_pwl_internal

namespace img_filter::transform::pwl {
namespace detail {
namespace {

using img::fourcc;
namespace rp = img::raw_packing;

// The codes of a row, by fourcc: emit(x, code) for every pixel, codes always below 4096.
struct pwl1 { // two codes in three bytes; rows of whole groups only
    template <class Emit>
    static void for_each_code(std::uint8_t const* row, int width, Emit&& emit) noexcept
    {
        std::uint16_t pair[2];
        // An unpaired last pixel is not emitted: width 5 gives pixels 0 to 3 only. Pixel 4 would
        // start at byte 6, and its group ends past a tightly packed row.
        for (int x = 0; x + 1 < width; x += 2) {
            rp::raw12_mipi::read(row + std::ptrdiff_t(x / 2) * 3, pair);
            emit(x, pair[0]);
            emit(x + 1, pair[1]);
        }
    }
};
struct pwl2 { // the code in the low 12 bits of a word; larger words read as 4095
    template <class Emit>
    static void for_each_code(std::uint8_t const* row, int width, Emit&& emit) noexcept
    {
        // The cap keeps the code a valid index into the 4096-entry tables: a word of 5000 reads as
        // 4095.
        for (int x = 0; x < width; ++x)
            emit(x, std::min<unsigned>(rp::load_le16(row + 2 * std::ptrdiff_t(x)), 4095u));
    }
};
struct pwl3 { // the code in the high 12 bits of a word
    template <class Emit>
    static void for_each_code(std::uint8_t const* row, int width, Emit&& emit) noexcept
    {
        // A 16-bit word shifted down by four cannot exceed 4095, so no cap is needed. The low four
        // bits are dropped: 0x0F0F gives 240.
        for (int x = 0; x < width; ++x)
            emit(x, unsigned(rp::load_le16(row + 2 * std::ptrdiff_t(x))) >> 4);
    }
};

// Gains (or map tables) of the PWL cell order, RGGB: even rows R, Gr; odd rows Gb, B.
template <class T>
std::array<T, 4> rggb_cells(std::array<T, 4> const& by_channel) noexcept
{
    // The input is ordered R, Gr, B, Gb, so the last two entries swap places on the way to cell
    // order.
    return filter::whitebalance::detail::by_cell(by_channel, img::by_transform::RGGB);
}

template <class Source>
void pwl_to_float(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    // Fetched once per image, which keeps the check of the static's initialisation out of the
    // pixel loop.
    float const* lut = transform_pwl_internal::get_lut_for_transform_pwl_to_float();
    transform::detail::for_each_row(dst, src, [&](std::uint8_t* d, std::uint8_t const* s, int width) {
        Source::for_each_code(s, width, [&](int x, unsigned code) { rp::store_sample(d, x, lut[code]); });
    });
}

template <class Source>
void pwl_to_float_wb(img::img_descriptor const& dst, img::img_descriptor const& src,
                     transform_params const& params) noexcept
{
    if (!params.whitebalance.enabled) {
        pwl_to_float<Source>(dst, src);
        return;
    }
    float const* lut = transform_pwl_internal::get_lut_for_transform_pwl_to_float();
    auto const cell = rggb_cells(params.whitebalance.gains);
    for (int y = 0; y < dst.dim.height; ++y) {
        auto* out = dst.planes[0].data + std::ptrdiff_t(y) * dst.planes[0].pitch;
        auto const* in = src.planes[0].data + std::ptrdiff_t(y) * src.planes[0].pitch;
        // Row parity picks the pair and column parity the entry in it, so the image's first pixel
        // must be an R cell.
        float const* gains = &cell[std::size_t(2 * (y & 1))];
        Source::for_each_code(in, dst.dim.width, [&](int x, unsigned code) {
            // With gain 2.5 a value of 0.5 becomes 1.25 and is stored as 1. std::min(p, 1.f) would
            // let a NaN through.
            float const p = lut[code] * gains[x & 1];
            rp::store_sample(out, x, p < 1.f ? p : 1.f); // a NaN product gives 1
        });
    }
}

template <class Source>
void pwl_to_fcc8(img::img_descriptor const& dst, img::img_descriptor const& src, transform_params const& params) noexcept
{
    // With no map nothing is written, and the destination keeps its old content.
    if (params.pwl_map == nullptr)
        return;
    // Gain and white balance are already baked into the tables; the same settings in params are
    // not read here. The map must therefore be brought up to date before the kernel runs.
    auto const& tables = params.pwl_map->tables;
    // Only the four pointers are reordered, the tables are not copied.
    std::array<std::uint8_t const*, 4> const cell =
        rggb_cells(std::array<std::uint8_t const*, 4>{tables[0].data(), tables[1].data(), tables[2].data(), tables[3].data()});
    for (int y = 0; y < dst.dim.height; ++y) {
        auto* out = dst.planes[0].data + std::ptrdiff_t(y) * dst.planes[0].pitch;
        auto const* in = src.planes[0].data + std::ptrdiff_t(y) * src.planes[0].pitch;
        std::uint8_t const* const* row_tables = &cell[std::size_t(2 * (y & 1))];
        Source::for_each_code(in, dst.dim.width, [&](int x, unsigned code) { out[x] = row_tables[x & 1][code]; });
    }
}

} // namespace

// Needs an even width, which its table entry states as a width multiple of 2.
QV9_KERNEL_CLONES void transform_pwl12_mipi_to_fccfloat_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    pwl_to_float<pwl1>(dst, src);
}
QV9_KERNEL_CLONES void transform_pwl12_to_fccfloat_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    pwl_to_float<pwl2>(dst, src);
}
QV9_KERNEL_CLONES void transform_pwl16H12_to_fccfloat_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    pwl_to_float<pwl3>(dst, src);
}
void transform_pwl12_mipi_to_fccfloat_wb_c_v0(img::img_descriptor const& dst, img::img_descriptor const& src,
                                              transform_params const& params)
{
    pwl_to_float_wb<pwl1>(dst, src, params);
}
void transform_pwl12_to_fccfloat_wb_c_v0(img::img_descriptor const& dst, img::img_descriptor const& src,
                                         transform_params const& params)
{
    pwl_to_float_wb<pwl2>(dst, src, params);
}
void transform_pwl16H12_to_fccfloat_wb_c_v0(img::img_descriptor const& dst, img::img_descriptor const& src,
                                            transform_params const& params)
{
    pwl_to_float_wb<pwl3>(dst, src, params);
}
void transform_pwl12_mipi_to_fcc8_c_v0(img::img_descriptor const& dst, img::img_descriptor const& src,
                                       transform_params const& params)
{
    pwl_to_fcc8<pwl1>(dst, src, params);
}
void transform_pwl12_to_fcc8_c_v0(img::img_descriptor const& dst, img::img_descriptor const& src,
                                  transform_params const& params)
{
    pwl_to_fcc8<pwl2>(dst, src, params);
}
void transform_pwl16H12_to_fcc8_c_v0(img::img_descriptor const& dst, img::img_descriptor const& src,
                                     transform_params const& params)
{
    pwl_to_fcc8<pwl3>(dst, src, params);
}

// Each sample s becomes trunc(fma(s, F, 0.5)) within 0..255: rounded half up, negatives and NaN 0.
QV9_KERNEL_CLONES void transform_RawFloat_to_Raw8_c(img::img_descriptor const& dst, img::img_descriptor const& src,
                                                    transform_params const& params)
{
    float const f = float_to_8_factor(params.pwl_gain_db);
    transform::detail::for_each_row(dst, src, [&](std::uint8_t* d, std::uint8_t const* s, int width) {
        for (int x = 0; x < width; ++x) {
            // At 0 dB a sample of 0.5 gives 127.5 + 0.5 = 128, and 0.25 gives 64.25, stored as 64.
            float const v = std::fma(rp::load_sample<float>(s, x), f, 0.5f);
            // The limits are applied in float because converting an out-of-range float to an
            // integer is undefined. NaN fails the comparison and takes the 0 branch.
            d[x] = v > 0.f ? std::uint8_t(std::min(v, 255.f)) : std::uint8_t(0);
        }
    });
}

bool is_float_to_8_pair(img::img_type const& dst, img::img_type const& src) noexcept
{
    if (dst.dim != src.dim)
        return false;
    using enum img::fourcc;
    // Each pair keeps its mosaic order. One factor applies to all samples, so a single kernel can
    // serve every pair without looking at cell positions.
    switch (src.fourcc) {
    case BAf0: return dst.fourcc == GRBG;
    case GBf0: return dst.fourcc == GBRG;
    case BGf0: return dst.fourcc == BA81;
    case RGf0: return dst.fourcc == RGGB;
    case MONf: return dst.fourcc == Y800;
    case RAWf: return dst.fourcc == RAW1;
    default: return false;
    }
}

// The factor 0.05 is the division by 20: 0 dB gives 255, 20 dB gives 2550.
float float_to_8_factor(float gain_db) noexcept { return std::pow(10.f, gain_db * 0.05f) * 255.f; }

} // namespace detail

namespace {

// "PWL1" rows of an odd width would end inside a group: they get no kernel.
bool decodable_pwl(img::img_type const& dst, img::img_type const& src) noexcept
{
    // The parameter kernels take width and height from dst and apply them to both images, so a
    // smaller source would be read past its end.
    return dst.dim == src.dim && (src.fourcc != img::fourcc::PWL1 || src.dim.width % 2 == 0);
}

} // namespace

dispatch::binary_table get_transform_pwl_to_fccfloat_c() noexcept
{
    using img::fourcc;
    // The test reads these entries by position, so their order matters there.
    static constexpr std::array<dispatch::binary_function_info, 3> table{{
        {fourcc::RGf0, fourcc::PWL2, 1, 1, 1, 1, detail::transform_pwl12_to_fccfloat_c_v0},
        {fourcc::RGf0, fourcc::PWL1, 2, 1, 2, 1, detail::transform_pwl12_mipi_to_fccfloat_c_v0},
        {fourcc::RGf0, fourcc::PWL3, 1, 1, 1, 1, detail::transform_pwl16H12_to_fccfloat_c_v0},
    }};
    return table;
}

dispatch::param_kernel get_transform_pwl_to_fccfloat_wb_c(img::img_type const& dst, img::img_type const& src) noexcept
{
    // The kernels lay out their gains for RGGB cells only, hence the single destination format.
    // Callers must be ready for a null result.
    if (dst.fourcc != img::fourcc::RGf0 || !decodable_pwl(dst, src))
        return nullptr;
    switch (src.fourcc) {
    case img::fourcc::PWL1: return detail::transform_pwl12_mipi_to_fccfloat_wb_c_v0;
    case img::fourcc::PWL2: return detail::transform_pwl12_to_fccfloat_wb_c_v0;
    case img::fourcc::PWL3: return detail::transform_pwl16H12_to_fccfloat_wb_c_v0;
    default: return nullptr;
    }
}

dispatch::param_kernel get_transform_pwl12_to_fcc8_c(img::img_type const& dst, img::img_type const& src) noexcept
{
    if (dst.fourcc != img::fourcc::RGGB || !decodable_pwl(dst, src))
        return nullptr;
    switch (src.fourcc) {
    case img::fourcc::PWL1: return detail::transform_pwl12_mipi_to_fcc8_c_v0;
    case img::fourcc::PWL2: return detail::transform_pwl12_to_fcc8_c_v0;
    case img::fourcc::PWL3: return detail::transform_pwl16H12_to_fcc8_c_v0;
    default: return nullptr;
    }
}

dispatch::param_kernel get_transform_fccfloat_to_fcc8_c(img::img_type const& dst, img::img_type const& src) noexcept
{
    return detail::is_float_to_8_pair(dst, src) ? detail::transform_RawFloat_to_Raw8_c : nullptr;
}

} // namespace img_filter::transform::pwl
