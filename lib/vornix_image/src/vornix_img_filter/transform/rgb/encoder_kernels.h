#pragma once

// The per-pixel rules of the pixel-format encoders and the writer templates their kernels are
// instances of. Every kernel is one call of `encode_rows` (encoder_rows.h) with its layout and
// its sample rule, but for the portable "Y800" rows, which read their pixels as whole words in a
// loop of their own around the same rule.

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_filter/transform/rgb/encoder_rows.h"
#include "vornix_img_filter/transform/rgb/yuv_lanes.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/kernel_attributes.h"
#include "vornix_img_lib/pixel_type.h"
#include "vornix_img_lib/raw_packing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace img_filter::transform::detail {

// --- Sample rules ------------------------------------------------------------------------------------

// The weights of luma_255, as values of type W (a number, or a vector of 16-bit lanes).
template <class W>
struct luma_weights {
    W r = W{} + 76, g = W{} + 150, b = W{} + 29;
};

// Luma of 8-bit channels with weights summing to 255: 0 (black) to 65025 (white), into y. The deep
// mono formats take its top bits ("Y16 " all of it, white 65025; "Y12 " 4064; "Y10 " 1016). The
// vector steps weigh the 16-bit lanes of their channels (y, w: vectors of 16-bit lanes).
template <class T, class Y, class W = unsigned>
[[gnu::always_inline]] constexpr void luma_255(Y& y, channels<T> const& px, luma_weights<W> const& w = {}) noexcept
{
    y = w.r * high8(px.r) + w.g * high8(px.g) + w.b * high8(px.b);
}

// "Y800" of the portable set: single-precision fused steps blue, green, red from half a unit, then
// truncated and limited to 255. The weights are the single-precision 0.114, 0.587 and 0.299 for
// 8-bit channels and those times 1/256 for 16-bit ones: an exact scaling, so an 8-bit channel v and
// the word v << 8 give exactly the same products.
//
// The rule on channel values of type T already in single precision (exact for 8- and 16-bit
// values), the result 0 to 255 in a whole int: a row that reaches its channels through 32-bit words
// keeps every lane at 32 bits, with no narrow type between its loads, the steps and its store.
template <class T>
inline unsigned luma8_fused(float b, float g, float r) noexcept
{
    constexpr float scale = sizeof(T) == 1 ? 1.f : 1.f / 256.f;
    constexpr float kb = 0.114f * scale, kg = 0.587f * scale, kr = 0.299f * scale;
    float const a = std::fma(b, kb, 0.5f);
    float const ag = std::fma(g, kg, a);
    float const y = std::fma(r, kr, ag);
    return unsigned(std::min(int(y), 255)); // y >= 0.5: truncating first limits the same
}

template <class T>
inline std::uint8_t luma8_fused(channels<T> const& px) noexcept
{
    return std::uint8_t(luma8_fused<T>(float(px.b), float(px.g), float(px.r)));
}

// "Y16 " from "RGB6" in the portable set: fused steps red, green, blue from half a unit, truncated
// and limited to 65535.
inline std::uint16_t luma16_fused(channels<std::uint16_t> const& px) noexcept
{
    float const a = std::fma(float(px.r), 0.299f, 0.5f);
    float const b = std::fma(float(px.g), 0.587f, a);
    float const y = std::fma(float(px.b), 0.114f, b);
    return std::uint16_t(std::min(y, 65535.f));
}

// --- Packed YUV ----------------------------------------------------------------------------------------

// One pixel's Y and its colour differences u, v, each limited to 0..255 before a group averages them.
struct yuv_sample {
    std::uint8_t y, u, v;
};

// The rule of yuv_rule (yuv_lanes.h) on one pixel.
template <class T>
constexpr yuv_sample yuv_of(channels<T> const& px) noexcept
{
    std::uint16_t y, u, v;
    yuv_rule<std::int16_t>(std::uint16_t(high8(px.r)), std::uint16_t(high8(px.g)), std::uint16_t(high8(px.b)), y, u, v);
    return {std::uint8_t(y), std::uint8_t(u), std::uint8_t(v)};
}

// A packed YUV group of sizeof...(Y) pixels: each pixel's Y at its byte, the group's U and V
// (averages of its pixels' u and v, rounded down) at theirs. A block's samples are kept as three
// byte arrays, so that the group loop reads them as plain vectors.
template <int U, int V, int... Y>
struct yuv_packed {
    using sample = yuv_sample;
    static constexpr int pixels = sizeof...(Y), bytes = pixels + 2;
    static constexpr int average_shift = pixels == 2 ? 1 : 2;
    static constexpr int u_byte = U, v_byte = V;
    static constexpr int y_byte[pixels] = {Y...};
    static void write(std::uint8_t* b, std::uint8_t const* y, std::uint8_t const* u, std::uint8_t const* v) noexcept
    {
        unsigned u_sum = 0, v_sum = 0;
        for (int k = 0; k < pixels; ++k) {
            b[y_byte[k]] = y[k];
            u_sum += u[k];
            v_sum += v[k];
        }
        b[U] = std::uint8_t(u_sum >> average_shift);
        b[V] = std::uint8_t(v_sum >> average_shift);
    }
    struct block {
        std::uint8_t y[encoder_block], u[encoder_block], v[encoder_block];
        void set(int i, yuv_sample s) noexcept { y[i] = s.y, u[i] = s.u, v[i] = s.v; }
        void write_group(std::uint8_t* b, int k) const noexcept
        {
            write(b, y + k * pixels, u + k * pixels, v + k * pixels);
        }
    };
};
using yuv422_yuyv = yuv_packed<1, 3, 0, 2>;         // "YUY2": Y0 U Y1 V
using yuv422_uyvy = yuv_packed<0, 2, 1, 3>;         // "UYVY": U Y0 V Y1
using yuv411_uyyvyy = yuv_packed<0, 3, 1, 2, 4, 5>; // "Y411": U Y0 Y1 V Y2 Y3
using yuv411_yyuyyv = yuv_packed<2, 5, 0, 1, 3, 4>; // "Y412": Y0 Y1 U Y2 Y3 V

template <img::pixel_type Tag>
struct yuv_layout_of;
template <>
struct yuv_layout_of<img::pixel_type::YUV422_8_YUYV> {
    using type = yuv422_yuyv;
};
template <>
struct yuv_layout_of<img::pixel_type::YUV422_8_UYVY> {
    using type = yuv422_uyvy;
};
template <>
struct yuv_layout_of<img::pixel_type::YUV411_8_UYYVYY> {
    using type = yuv411_uyyvyy;
};
template <>
struct yuv_layout_of<img::pixel_type::YUV411_8_YYUYYV> {
    using type = yuv411_yyuyyv;
};

// --- The writer templates --------------------------------------------------------------------------

namespace c_helper {

// Bayer of the destination fourcc's cell order in the DstType raw layout, from a colour image.
template <img::fourcc Dst, img::pixel_type DstType, img::pixel_type SrcType>
[[gnu::always_inline]] inline void transform_bgr_to_by1X_struct_c(img::img_descriptor const& src,
                                                                   img::img_descriptor const& dst)
{
    encode_bayer<img::by_transform::convert_bayer_fcc_to_pattern(Dst), img::raw_packing::layout<DstType>,
                 colour_layout<SrcType>>(dst, src);
}

// Mono of 10 to 16 bits in the DstType raw layout: the top bits of the 8-bit-weighted luma.
template <img::pixel_type DstType, img::pixel_type SrcType>
[[gnu::always_inline]] inline void transform_bgr_to_MonoXX_struct_c(img::img_descriptor const& src,
                                                                    img::img_descriptor const& dst)
{
    using layout = img::raw_packing::layout<DstType>;
    using source = colour_layout<SrcType>;
    auto const weights = opaque_weights(luma_weights<img::raw_packing::u16x16>{});
    encode_rows<layout, source>(
        dst, src,
        [](auto const& px, auto, auto) QV9_INLINE_LAMBDA {
            unsigned y;
            luma_255(y, px);
            return top_bits<layout::bits>(std::uint16_t(y));
        },
        vector_steps<layout, source>([&](img::raw_packing::u16x16& v, auto const& pixels, auto) QV9_INLINE_LAMBDA {
            channels<img::raw_packing::u16x16> px;
            pixels.template sites<0, 0>(px.b);
            pixels.template sites<1, 1>(px.g);
            pixels.template sites<2, 2>(px.r);
            luma_255(v, px, weights);
            keep_top_bits<layout::bits>(v);
        }));
}

// Packed YUV in the DstType layout: each row in the vector steps of yuv_lanes.h while 16 pixels
// remain, the groups after them through the row writer.
template <img::pixel_type DstType, img::pixel_type SrcType>
[[gnu::always_inline]] inline void transform_bgr_to_yuv_struct_c(img::img_descriptor const& src,
                                                                 img::img_descriptor const& dst)
{
    using layout = typename yuv_layout_of<DstType>::type;
    using source = colour_layout<SrcType>;
    for_each_row_with_parity(dst, src, [](std::uint8_t* d, std::uint8_t const* s, int width, auto) QV9_INLINE_LAMBDA {
        int const x = yuv_vector_steps<layout, source>(d, s, width);
        encode_row<layout, source, source_pass::channels>(
            d + std::ptrdiff_t(x / layout::pixels) * layout::bytes, s + std::ptrdiff_t(x) * source::bytes, width - x,
            [](auto const& px, auto) QV9_INLINE_LAMBDA { return yuv_of(px); });
    });
}

} // namespace c_helper

// "Y16 " packed into 10 or 12 bits: the top bits of every word.
template <img::pixel_type DstType>
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_MONO16_to_MONO1x_struct_c(img::img_descriptor dst, img::img_descriptor src)
{
    using layout = img::raw_packing::layout<DstType>;
    encode_rows<layout, layout_y16>(dst, src, [](auto const& px, auto, auto) QV9_INLINE_LAMBDA { return top_bits<layout::bits>(px.g); });
}

// "RGB6" to Bayer of the destination fourcc's cell order in the DstType raw layout, without
// passing through 8 bits: the top bits of each site's word.
template <img::fourcc Dst, img::pixel_type DstType>
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_bgra64_to_by1x_struct_c(img::img_descriptor dst, img::img_descriptor src)
{
    c_helper::transform_bgr_to_by1X_struct_c<Dst, DstType, img::pixel_type::BGRA64_LE>(src, dst);
}

// --- Kernel tables -------------------------------------------------------------------------------------

// The fourcc of a colour source tag.
constexpr img::fourcc colour_fourcc(img::pixel_type tag) noexcept
{
    switch (tag) {
    case img::pixel_type::B8G8R8: return img::fourcc::BGR3;
    case img::pixel_type::BGRA32: return img::fourcc::BGR4;
    case img::pixel_type::BGRA64_LE: return img::fourcc::RGB6;
    default: return img::fourcc::none;
    }
}

// One table made of several.
template <class T, std::size_t... N>
constexpr std::array<T, (N + ...)> join(std::array<T, N> const&... parts) noexcept
{
    std::array<T, (N + ...)> all{};
    std::size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), all.begin() + std::ptrdiff_t(i)), i += N), ...);
    return all;
}

} // namespace img_filter::transform::detail
