#include "vornix_img_filter/transform/rgb/encoders.h"

#include "vornix_img_filter/transform/rgb/encoder_kernels.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace img_filter::transform {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;

// The 8-bit colour rows read their pixels as 32-bit words and take each channel out of its word
// with a shift and a mask, so the channels go from 32-bit lanes straight to single precision and the
// results straight back: the compiler keeps every lane of the loop at 32 bits. Read as bytes, the
// channels would set the loop's lane count by the narrowest type and be widened in two steps.

// Where byte k (in memory order) of a word loaded from memory sits in the word.
constexpr int byte_shift(int k) noexcept
{
    return std::endian::native == std::endian::little ? 8 * k : 24 - 8 * k;
}

[[gnu::always_inline]] inline std::uint32_t load_word(std::uint8_t const* p) noexcept
{
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The "Y800" of the pixel whose blue, green and red are bytes i, i + 1 and i + 2 of `words`.
template <std::size_t N>
[[gnu::always_inline]] inline unsigned luma8_in_words(std::uint32_t const (&words)[N], int i) noexcept
{
    auto channel = [&](int j) QV9_INLINE_LAMBDA { return float((words[j / 4] >> byte_shift(j % 4)) & 0xFFu); };
    return luma8_fused<std::uint8_t>(channel(i), channel(i + 1), channel(i + 2));
}

// "BGR3": every four pixels are three words, loaded one by one (as one 12-byte copy they stop the
// compiler's vectoriser), and their four results are stored as one word.
[[gnu::always_inline]] inline void bgr24_row(std::uint8_t* dst, std::uint8_t const* src, int width) noexcept
{
    int const groups = width / 4;
    for (int g = 0; g < groups; ++g) {
        std::uint8_t const* const p = src + 12 * std::ptrdiff_t(g);
        std::uint32_t const words[3] = {load_word(p), load_word(p + 4), load_word(p + 8)};
        std::uint32_t out = 0;
        for (int k = 0; k < 4; ++k)
            out |= luma8_in_words(words, 3 * k) << byte_shift(k);
        std::memcpy(dst + 4 * std::ptrdiff_t(g), &out, sizeof out);
    }
    for (int x = 4 * groups; x < width; ++x)
        dst[x] = luma8_fused(read_channels<layout_bgr24>(src + 3 * std::ptrdiff_t(x)));
}

// "BGR4": one word a pixel; its alpha byte is loaded but never used.
[[gnu::always_inline]] inline void bgra32_row(std::uint8_t* dst, std::uint8_t const* src, int width) noexcept
{
    for (int x = 0; x < width; ++x) {
        std::uint32_t const words[1] = {load_word(src + 4 * std::ptrdiff_t(x))};
        dst[x] = std::uint8_t(luma8_in_words(words, 0));
    }
}

template <pixel_type Src>
[[gnu::flatten]] QV9_KERNEL_CLONES_WIDE void transform_bgr_to_MONO8_c(img::img_descriptor dst, img::img_descriptor src)
{
    if constexpr (Src == pixel_type::B8G8R8)
        for_each_row(dst, src, bgr24_row);
    else if constexpr (Src == pixel_type::BGRA32)
        for_each_row(dst, src, bgra32_row);
    else
        encode_rows<img::raw_packing::raw8, colour_layout<Src>>(
            dst, src, [](auto const& px, auto, auto) QV9_INLINE_LAMBDA { return luma8_fused(px); });
}

constexpr std::array<dispatch::binary_function_info, 3> bgr_to_mono8_c{{
    {fourcc::Y800, fourcc::BGR3, 1, 1, 1, 1, transform_bgr_to_MONO8_c<pixel_type::B8G8R8>},
    {fourcc::Y800, fourcc::BGR4, 1, 1, 1, 1, transform_bgr_to_MONO8_c<pixel_type::BGRA32>},
    {fourcc::Y800, fourcc::RGB6, 1, 1, 1, 1, transform_bgr_to_MONO8_c<pixel_type::BGRA64_LE>},
}};

} // namespace

dispatch::binary_table get_BGR_to_MONO8_c() { return bgr_to_mono8_c; }

} // namespace img_filter::transform
