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

// The rows read their pixels as little-endian 32-bit words and take each channel out of its word
// with a shift and a mask, so the channels go from 32-bit lanes straight to single precision and the
// results straight back: the compiler keeps every lane of the loop at 32 bits. Read as bytes or
// 16-bit words, the channels would set the loop's lane count by the narrowest type and be widened
// in steps.

[[gnu::always_inline]] inline std::uint32_t load_le32(std::uint8_t const* p) noexcept
{
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap32(w);
    return w;
}

[[gnu::always_inline]] inline void store_le32(std::uint8_t* p, std::uint32_t w) noexcept
{
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap32(w);
    std::memcpy(p, &w, sizeof w);
}

// The "Y800" of the pixel whose blue, green and red are channels i, i + 1 and i + 2 (of type T,
// little-endian) of the bytes of `words`.
template <class T, std::size_t N>
[[gnu::always_inline]] inline unsigned luma8_in_words(std::uint32_t const (&words)[N], int i) noexcept
{
    constexpr std::uint32_t mask = (1u << 8 * sizeof(T)) - 1;
    auto channel = [&](int c) QV9_INLINE_LAMBDA {
        int const byte = c * int(sizeof(T));
        return float(int((words[byte / 4] >> 8 * (byte % 4)) & mask)); // a signed conversion: one instruction
    };
    return luma8_fused<T>(channel(i), channel(i + 1), channel(i + 2));
}

// "BGR3": every four pixels are three words, loaded one by one (as one 12-byte copy they stop the
// compiler's vectoriser), and their four results are stored as one word.
[[gnu::always_inline]] inline void bgr24_row(std::uint8_t* dst, std::uint8_t const* src, int width) noexcept
{
    int const groups = width / 4;
    for (int g = 0; g < groups; ++g) {
        std::uint8_t const* const p = src + 12 * std::ptrdiff_t(g);
        std::uint32_t const words[3] = {load_le32(p), load_le32(p + 4), load_le32(p + 8)};
        std::uint32_t out = 0;
        for (int k = 0; k < 4; ++k)
            out |= luma8_in_words<std::uint8_t>(words, 3 * k) << 8 * k;
        store_le32(dst + 4 * std::ptrdiff_t(g), out);
    }
    for (int x = 4 * groups; x < width; ++x)
        dst[x] = luma8_fused(read_channels<layout_bgr24>(src + 3 * std::ptrdiff_t(x)));
}

// "BGR4" (one word a pixel) and "RGB6" (two words a pixel); their alpha is loaded but never used.
template <class Src>
[[gnu::always_inline]] inline void bgra_row(std::uint8_t* dst, std::uint8_t const* src, int width) noexcept
{
    for (int x = 0; x < width; ++x) {
        std::uint8_t const* const p = src + Src::bytes * std::ptrdiff_t(x);
        if constexpr (Src::bytes == 4) {
            std::uint32_t const words[1] = {load_le32(p)};
            dst[x] = std::uint8_t(luma8_in_words<std::uint8_t>(words, 0));
        } else {
            std::uint32_t const words[2] = {load_le32(p), load_le32(p + 4)};
            dst[x] = std::uint8_t(luma8_in_words<std::uint16_t>(words, 0));
        }
    }
}

template <pixel_type Src>
[[gnu::flatten]] QV9_KERNEL_CLONES_WIDE void transform_bgr_to_MONO8_c(img::img_descriptor dst, img::img_descriptor src)
{
    if constexpr (Src == pixel_type::B8G8R8)
        for_each_row(dst, src, bgr24_row);
    else
        for_each_row(dst, src, bgra_row<colour_layout<Src>>);
}

constexpr std::array<dispatch::binary_function_info, 3> bgr_to_mono8_c{{
    {fourcc::Y800, fourcc::BGR3, 1, 1, 1, 1, transform_bgr_to_MONO8_c<pixel_type::B8G8R8>},
    {fourcc::Y800, fourcc::BGR4, 1, 1, 1, 1, transform_bgr_to_MONO8_c<pixel_type::BGRA32>},
    {fourcc::Y800, fourcc::RGB6, 1, 1, 1, 1, transform_bgr_to_MONO8_c<pixel_type::BGRA64_LE>},
}};

} // namespace

dispatch::binary_table get_BGR_to_MONO8_c() { return bgr_to_mono8_c; }

} // namespace img_filter::transform
