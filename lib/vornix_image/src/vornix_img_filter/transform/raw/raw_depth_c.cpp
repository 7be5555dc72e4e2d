// Portable raw depth conversions. Every sample is read through its packing's group reader, so the
// bit order lives in one place; rows hold whole groups only (the getters ask for it).

#include "vornix_img_filter/transform/raw/raw_depth.h"

#include "vornix_img_filter/transform/raw/raw_depth_rows.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>

namespace img_filter::transform {
namespace {

using img::fourcc;
namespace rp = img::raw_packing;

using raw_depth::depth_rows;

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
QV9_KERNEL_CLONES void transform_fcc10_mipi_to_dst_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw10_mipi, 16>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc10_spacked_to_dst_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw10_spacked, 16>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc12_to_fcc16_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw12, 16>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc12_mipi_to_dst_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw12_mipi, 16>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc12_packed_to_dst_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw12_packed, 16>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc12_spacked_to_dst_c_v0(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw12_spacked, 16>(dst, src);
}

QV9_KERNEL_CLONES void transform_fcc10_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw10, 8>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc10_packed_mipi_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw10_mipi, 8>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc10_spacked_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw10_spacked, 8>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc12_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw12, 8>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc12_packed_mipi_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw12_mipi, 8>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc12_packed_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw12_packed, 8>(dst, src);
}
QV9_KERNEL_CLONES void transform_fcc12_spacked_to_dst8_c(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<rp::raw12_spacked, 8>(dst, src);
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
