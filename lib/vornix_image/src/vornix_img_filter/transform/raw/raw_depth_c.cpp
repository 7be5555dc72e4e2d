// Portable raw depth conversions; rows hold whole groups only (the getters ask for it). The
// one-word and 8/16-bit rows go through their group readers in loops the compiler vectorises. The
// 3- and 5-byte groups do not fit its access patterns, so their rows take 16 pixels at a time in
// generic vectors (byte shuffles, multiplies and masks) by the window rules of raw_unpack16.h, the
// rest of a row by the group readers.

#include "vornix_img_filter/transform/raw/raw_depth.h"

#include "vornix_img_filter/transform/raw/raw_depth_rows.h"
#include "vornix_img_filter/transform/raw/raw_unpack16.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace img_filter::transform {
namespace {

using img::fourcc;
namespace rp = img::raw_packing;

using raw_depth::depth_rows;

using u8x16 = std::uint8_t __attribute__((vector_size(16)));
using u8x32 = std::uint8_t __attribute__((vector_size(32)));
using u16x16 = std::uint16_t __attribute__((vector_size(32)));

// The two blocks of a step's bytes, picked into 16 windows (Byte...: 0..31) or 16 bytes (0..15)
// by the indices of `At`.
template <class Layout, auto const& At, class V, std::size_t... Byte>
[[gnu::always_inline]] inline void pick(V& v, std::uint8_t const* s, std::index_sequence<Byte...>) noexcept
{
    u8x16 first, second;
    std::memcpy(&first, s, sizeof first);
    std::memcpy(&second, s + raw_depth::unpack16<Layout>::second_block, sizeof second);
    constexpr std::size_t half = sizeof...(Byte) / 2;
    v = (V)__builtin_shufflevector(first, second, (At[Byte] + (Byte < half ? 0 : 16))...);
}

// The 16 MSB-aligned samples of a step (given back through a reference: a 32-byte vector as the
// return value would change the calling convention between the clones).
template <class Layout, std::size_t... Pixel>
[[gnu::always_inline]] inline void unpack16_msb(u16x16& v, std::uint8_t const* s, std::index_sequence<Pixel...>) noexcept
{
    using U = raw_depth::unpack16<Layout>;
    u16x16 w;
    pick<Layout, U::window_bytes>(w, s, std::make_index_sequence<32>{});
    // AVX2 has no per-lane 16-bit shift: multiplying by the power of two is the same.
    v = (w * u16x16{std::uint16_t(1u << U::shift1[Pixel])...}) & u16x16{U::mask1[Pixel]...};
    if constexpr (U::two_terms)
        v |= (w * u16x16{std::uint16_t(1u << U::shift2[Pixel])...}) & u16x16{U::mask2[Pixel]...};
}

template <class Layout>
[[gnu::always_inline]] inline void unpack16_msb(u16x16& v, std::uint8_t const* s) noexcept
{
    unpack16_msb<Layout>(v, s, std::make_index_sequence<16>{});
}

template <std::size_t... I>
[[gnu::always_inline]] inline void join_high_bytes(u8x32& out, u16x16 const& a, u16x16 const& b, std::index_sequence<I...>) noexcept
{
    out = __builtin_shufflevector((u8x32)a, (u8x32)b, (2 * I + 1)...);
}

// The 3- and 5-byte groups by their window rules (the vectors hold little-endian words): 16 pixels
// per step to 16 bits, and to 8 bits where the high byte is a byte of the group; the others to
// 8 bits 32 pixels per step, the high bytes of two 16-bit steps.
template <class Layout, int DstBits>
[[gnu::always_inline]] inline void packed_rows(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    using U = raw_depth::unpack16<Layout>;
    if constexpr (std::endian::native != std::endian::little) {
        depth_rows<Layout, DstBits>(dst, src);
    } else if constexpr (DstBits == 16) {
        depth_rows<Layout, 16, U::groups>(dst, src, [](std::uint8_t* d, std::uint8_t const* s) {
            u16x16 v;
            unpack16_msb<Layout>(v, s);
            std::memcpy(d, &v, sizeof v);
        });
    } else if constexpr (U::high_byte_as_is) {
        depth_rows<Layout, 8, U::groups>(dst, src, [](std::uint8_t* d, std::uint8_t const* s) {
            u8x16 v;
            pick<Layout, U::high_bytes>(v, s, std::make_index_sequence<16>{});
            std::memcpy(d, &v, sizeof v);
        });
    } else {
        depth_rows<Layout, 8, 2 * U::groups>(dst, src, [](std::uint8_t* d, std::uint8_t const* s) {
            u16x16 a, b;
            unpack16_msb<Layout>(a, s);
            unpack16_msb<Layout>(b, s + U::bytes);
            u8x32 v;
            join_high_bytes(v, a, b, std::make_index_sequence<32>{});
            std::memcpy(d, &v, sizeof v);
        });
    }
}

} // namespace

QV9_KERNEL_CLONES void transform_fcc8_to_fcc16_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw8, 16>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc16_to_fcc8_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw16, 8>(dst, src);
}

namespace fcc1x_packed {

QV9_KERNEL_CLONES void transform_fcc10_to_fcc16_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw10, 16>(dst, src);
}
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_fcc10_mipi_to_dst_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    packed_rows<rp::raw10_mipi, 16>(dst, src);
}
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_fcc10_spacked_to_dst_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    packed_rows<rp::raw10_spacked, 16>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc12_to_fcc16_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw12, 16>(dst, src);
}
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_fcc12_mipi_to_dst_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    packed_rows<rp::raw12_mipi, 16>(dst, src);
}
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_fcc12_packed_to_dst_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    packed_rows<rp::raw12_packed, 16>(dst, src);
}
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_fcc12_spacked_to_dst_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    packed_rows<rp::raw12_spacked, 16>(dst, src);
}

QV9_KERNEL_CLONES void transform_fcc10_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw10, 8>(dst, src);
}
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_fcc10_packed_mipi_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    packed_rows<rp::raw10_mipi, 8>(dst, src);
}
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_fcc10_spacked_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    packed_rows<rp::raw10_spacked, 8>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc12_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw12, 8>(dst, src);
}
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_fcc12_packed_mipi_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    packed_rows<rp::raw12_mipi, 8>(dst, src);
}
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_fcc12_packed_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    packed_rows<rp::raw12_packed, 8>(dst, src);
}
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_fcc12_spacked_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    packed_rows<rp::raw12_spacked, 8>(dst, src);
}

namespace {

// By pack type 0..6.
constexpr std::array<dispatch::binary_kernel, 7> to16_c{
    transform_fcc10_to_fcc16_c_v0,       transform_fcc10_mipi_to_dst_c_v0,   transform_fcc10_spacked_to_dst_c_v0,
    transform_fcc12_to_fcc16_c_v0,       transform_fcc12_mipi_to_dst_c_v0,   transform_fcc12_packed_to_dst_c_v0,
    transform_fcc12_spacked_to_dst_c_v0,
};
constexpr std::array<dispatch::binary_kernel, 7> to8_c{
    transform_fcc10_to_dst8_c,         transform_fcc10_packed_mipi_to_dst8_c, transform_fcc10_spacked_to_dst8_c,
    transform_fcc12_to_dst8_c,         transform_fcc12_packed_mipi_to_dst8_c, transform_fcc12_packed_to_dst8_c,
    transform_fcc12_spacked_to_dst8_c,
};

// The 35 entries: per packing, the four Bayer codes and the mono code into their 8-bit partner.
constexpr std::array<dispatch::binary_function_info, 35> make_to8_table() noexcept
{
    struct packing {
        img::fcc1x_packed::fccXX_pack_type type;
        std::array<fourcc, 5> sources; // BGGR, GBRG, RGGB, GRBG, mono
    };
    constexpr std::array<packing, 7> order{{
        {img::fcc1x_packed::fcc12, {fourcc::BG12, fourcc::GB12, fourcc::RG12, fourcc::BA12, fourcc::Y12}},
        {img::fcc1x_packed::fcc12_packed, {fourcc::BGCP, fourcc::GBCP, fourcc::RGCP, fourcc::GRCP, fourcc::Y12P}},
        {img::fcc1x_packed::fcc12_mipi, {fourcc::BGDP, fourcc::GBDP, fourcc::RGDP, fourcc::GRDP, fourcc::Y1DP}},
        {img::fcc1x_packed::fcc12_spacked, {fourcc::BGCp, fourcc::GBCp, fourcc::RGCp, fourcc::GRCp, fourcc::Y12p}},
        {img::fcc1x_packed::fcc10, {fourcc::BG10, fourcc::GB10, fourcc::RG10, fourcc::BA10, fourcc::Y10}},
        {img::fcc1x_packed::fcc10_spacked, {fourcc::BGAp, fourcc::GBAp, fourcc::RGAp, fourcc::GRAp, fourcc::Y10p}},
        {img::fcc1x_packed::fcc10_mipi, {fourcc::BGAP, fourcc::GBAP, fourcc::RGAP, fourcc::GRAP, fourcc::Y10P}},
    }};
    constexpr std::array<fourcc, 5> destinations{fourcc::BA81, fourcc::GBRG, fourcc::RGGB, fourcc::GRBG, fourcc::Y800};
    std::array<dispatch::binary_function_info, 35> table{};
    for (std::size_t p = 0; p < order.size(); ++p) {
        int const step = raw_depth::group_pixels(order[p].type);
        for (std::size_t k = 0; k < destinations.size(); ++k)
            table[p * 5 + k] = {destinations[k], order[p].sources[k], step, 1, step, 1, to8_c[order[p].type]};
    }
    return table;
}
constexpr auto to8_table = make_to8_table();

} // namespace

dispatch::binary_kernel get_transform_fcc10or12_packed_to_fcc16_c(img::img_type const& dst, img::img_type const& src) noexcept
{
    return raw_depth::kernel_for(to16_c, dst, src, 16);
}

dispatch::binary_kernel get_transform_fcc10or12_packed_to_fcc8_c(img::img_type const& dst, img::img_type const& src) noexcept
{
    return raw_depth::kernel_for(to8_c, dst, src, 8);
}

dispatch::binary_table get_transform_fcc10or12_packed_to_fcc8_c_() noexcept { return to8_table; }

} // namespace fcc1x_packed

namespace raw_depth {

namespace {
// The 8/16-bit partners, in table order.
constexpr std::array<fourcc, 6> raw8_codes{fourcc::BA81, fourcc::GBRG, fourcc::RGGB, fourcc::GRBG, fourcc::Y800, fourcc::RAW1};
constexpr std::array<fourcc, 6> raw16_codes{fourcc::BG16, fourcc::GB16, fourcc::RG16, fourcc::BA16, fourcc::Y16, fourcc::RAW2};

bool contains(std::array<fourcc, 6> const& codes, fourcc code) noexcept
{
    for (auto c : codes)
        if (c == code)
            return true;
    return false;
}
} // namespace

bool is_raw16_destination(fourcc code) noexcept { return contains(raw16_codes, code); }
bool is_raw8_destination(fourcc code) noexcept { return contains(raw8_codes, code); }

img::fcc1x_packed::fccXX_pack_type accepted_packing(img::img_type const& dst, img::img_type const& src,
                                                    int dst_bits) noexcept
{
    using img::fcc1x_packed::none;
    if (dst.dim != src.dim)
        return none;
    if (!(dst_bits == 16 ? is_raw16_destination(dst.fourcc) : is_raw8_destination(dst.fourcc)))
        return none;
    auto const type = img::fcc1x_packed::get_fcc1x_pack_info(src.fourcc).pack_type;
    if (type == none || src.dim.width % group_pixels(type) != 0)
        return none;
    return type;
}

// Destination first: 16 from 8, or 8 from 16, one entry per partner pair.
std::array<dispatch::binary_function_info, 6> partner_table(bool to16, dispatch::binary_kernel kernel) noexcept
{
    std::array<dispatch::binary_function_info, 6> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {to16 ? raw16_codes[i] : raw8_codes[i], to16 ? raw8_codes[i] : raw16_codes[i], 1, 1, 1, 1, kernel};
    return table;
}

} // namespace raw_depth

dispatch::binary_table get_transform_fcc8_to_fcc16_c() noexcept
{
    static auto const table = raw_depth::partner_table(true, transform_fcc8_to_fcc16_c_v0);
    return table;
}

dispatch::binary_table get_transform_fcc16_to_fcc8_c() noexcept
{
    static auto const table = raw_depth::partner_table(false, transform_fcc16_to_fcc8_c_v0);
    return table;
}

} // namespace img_filter::transform
