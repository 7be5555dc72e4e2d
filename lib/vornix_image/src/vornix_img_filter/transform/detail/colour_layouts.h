#pragma once

// Pixel reads and writes of the interleaved colour and mono layouts, and the row walk of the
// per-pixel kernels. Shared by the portable kernels and the single-pixel tails of the NEON ones,
// so that both follow one rule.
//
// Channel values travel at 16-bit scale: an 8-bit sample x is read as x << 8 and a 16-bit value v
// is written into an 8-bit sample as v >> 8. That is exactly the library's depth rule: widening
// puts the byte in the high byte with a zero low byte (255 -> 65280), narrowing keeps the high
// byte and truncates (0x01FF -> 1). A layout without alpha reads as alpha 65535, so a generated
// alpha is 255 or 65535.

#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/pixel_type.h"

#include <cstddef>
#include <cstdint>

namespace img_filter::transform::detail {

struct bgra16 {
    std::uint16_t b, g, r, a;
};

constexpr std::uint16_t widen8(std::uint8_t v) noexcept { return std::uint16_t(v << 8); }
constexpr std::uint8_t narrow16(std::uint16_t v) noexcept { return std::uint8_t(v >> 8); }

// Little-endian 16-bit words, byte by byte (the compiler makes plain loads and stores of them).
inline std::uint16_t load_le16(std::uint8_t const* p) noexcept { return std::uint16_t(p[0] | (p[1] << 8)); }
inline void store_le16(std::uint8_t* p, std::uint16_t v) noexcept
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

// "BGR3": B, G, R.
struct layout_bgr24 {
    static constexpr int bytes = 3;
    static bgra16 read(std::uint8_t const* p) noexcept { return {widen8(p[0]), widen8(p[1]), widen8(p[2]), 0xFFFF}; }
    static void write(std::uint8_t* p, bgra16 v) noexcept
    {
        p[0] = narrow16(v.b);
        p[1] = narrow16(v.g);
        p[2] = narrow16(v.r);
    }
};

// "BGR4": B, G, R, A. Its alpha is written but never read: conversions from it generate alpha.
struct layout_bgra32 {
    static constexpr int bytes = 4;
    static bgra16 read(std::uint8_t const* p) noexcept { return layout_bgr24::read(p); }
    static void write(std::uint8_t* p, bgra16 v) noexcept
    {
        layout_bgr24::write(p, v);
        p[3] = narrow16(v.a);
    }
};

// "RGB6": B, G, R, A as little-endian 16-bit words; its alpha is carried.
struct layout_bgra64 {
    static constexpr int bytes = 8;
    static bgra16 read(std::uint8_t const* p) noexcept
    {
        return {load_le16(p), load_le16(p + 2), load_le16(p + 4), load_le16(p + 6)};
    }
    static void write(std::uint8_t* p, bgra16 v) noexcept
    {
        store_le16(p, v.b);
        store_le16(p + 2, v.g);
        store_le16(p + 4, v.r);
        store_le16(p + 6, v.a);
    }
};

// "Y800": one byte, read as grey.
struct layout_y8 {
    static constexpr int bytes = 1;
    static bgra16 read(std::uint8_t const* p) noexcept
    {
        auto const y = widen8(p[0]);
        return {y, y, y, 0xFFFF};
    }
};

// "Y16 ": one little-endian word, read as grey.
struct layout_y16 {
    static constexpr int bytes = 2;
    static bgra16 read(std::uint8_t const* p) noexcept
    {
        auto const y = load_le16(p);
        return {y, y, y, 0xFFFF};
    }
};

template <img::pixel_type Tag>
struct colour_layout_of;
template <>
struct colour_layout_of<img::pixel_type::B8G8R8> {
    using type = layout_bgr24;
};
template <>
struct colour_layout_of<img::pixel_type::BGRA32> {
    using type = layout_bgra32;
};
template <>
struct colour_layout_of<img::pixel_type::BGRA64_LE> {
    using type = layout_bgra64;
};
template <img::pixel_type Tag>
using colour_layout = typename colour_layout_of<Tag>::type;

// One pixel of Src into one pixel of Dst.
template <class Dst, class Src>
inline void convert_pixel(std::uint8_t* dst, std::uint8_t const* src) noexcept
{
    Dst::write(dst, Src::read(src));
}

// Pixels [first, last) of one row.
template <class Dst, class Src>
inline void convert_pixels(std::uint8_t* dst_row, std::uint8_t const* src_row, int first, int last) noexcept
{
    for (int x = first; x < last; ++x)
        convert_pixel<Dst, Src>(dst_row + std::ptrdiff_t(x) * Dst::bytes, src_row + std::ptrdiff_t(x) * Src::bytes);
}

// Calls row(dst row start, src row start, width) for every row of plane 0 of two images of the
// destination's size; rows are stepped by each image's own (possibly negative) pitch. Nothing
// happens for a width or height of 0 or less.
template <class RowFn>
inline void for_each_row(img::img_descriptor const& dst, img::img_descriptor const& src, RowFn&& row)
{
    int const width = dst.dim.width;
    int const height = dst.dim.height;
    if (width <= 0 || height <= 0)
        return;
    for (int y = 0; y < height; ++y)
        row(dst.planes[0].data + std::ptrdiff_t(y) * dst.planes[0].pitch,
            static_cast<std::uint8_t const*>(src.planes[0].data + std::ptrdiff_t(y) * src.planes[0].pitch), width);
}

// Every row of Src into Dst, pixel by pixel.
template <class Dst, class Src>
inline void convert_rows(img::img_descriptor const& dst, img::img_descriptor const& src)
{
    for_each_row(dst, src, [](std::uint8_t* d, std::uint8_t const* s, int width) {
        convert_pixels<Dst, Src>(d, s, 0, width);
    });
}

// Every row of Src into Dst in steps of StepPixels pixels while a whole step fits in the row,
// step(dst, src) converting one, then the remaining pixels one by one.
template <class Dst, class Src, int StepPixels, class Step>
inline void convert_rows_in_steps(img::img_descriptor const& dst, img::img_descriptor const& src, Step&& step)
{
    for_each_row(dst, src, [&](std::uint8_t* d, std::uint8_t const* s, int width) {
        int x = 0;
        for (; x <= width - StepPixels; x += StepPixels)
            step(d + std::ptrdiff_t(x) * Dst::bytes, s + std::ptrdiff_t(x) * Src::bytes);
        convert_pixels<Dst, Src>(d, s, x, width);
    });
}

} // namespace img_filter::transform::detail
