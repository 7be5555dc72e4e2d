// NEON raw depth conversions, 16 pixels per step: loads and stores of whole words, de-interleaving
// loads of the 3-byte groups, table lookups of the 5-byte groups into 16-bit windows; the scalar
// rule for the rest of a row.

#include "vornix_img_filter/transform/raw/raw_depth.h"

#include "vornix_img_filter/transform/raw/raw_depth_rows.h"
#include "vornix_img_filter/transform/raw/raw_unpack16_neon.h"
#include "vornix_img_lib/neon.h"

#include <array>

namespace img_filter::transform {
namespace {

namespace rp = img::raw_packing;
using raw_depth::depth_rows;

// The pointers count bytes while the lanes are 16 bits wide, so the second half goes 16 bytes on,
// which is eight samples, and one call fills 32 destination bytes.
void store16x16(std::uint8_t* d, uint16x8_t lo, uint16x8_t hi) noexcept
{
    img::neon::store(d, lo);
    img::neon::store(d + 16, hi);
}

void transform_fcc8_to_fcc16_neon_v0(img::img_descriptor dst, img::img_descriptor src)
{
    // Sixteen groups per step must match the 16 source bytes loaded and the 32 bytes stored; a
    // smaller step count would let the last step of a row run past its samples.
    depth_rows<rp::raw8, 16, 16>(dst, src, [](std::uint8_t* d, std::uint8_t const* s) {
        uint8x16_t const v = vld1q_u8(s);
        // The widening shift puts each sample in the high byte and leaves the low byte zero, so
        // 0xFF becomes 0xFF00 and not 0xFFFF, the same as the scalar rule for the tail.
        store16x16(d, vshll_n_u8(vget_low_u8(v), 8), vshll_n_u8(vget_high_u8(v), 8));
    });
}

// One-word samples: MSB-aligned by a left shift (wrapping), cut to 8 bits by a narrowing right shift.
template <class Layout, int DstBits>
void word_kernel(img::img_descriptor dst, img::img_descriptor src)
{
    depth_rows<Layout, DstBits, 16>(dst, src, [](std::uint8_t* d, std::uint8_t const* s) {
        uint16x8_t const lo = img::neon::load_u16x8(s), hi = img::neon::load_u16x8(s + 16);
        if constexpr (DstBits == 16) {
            // Bits above the sample fall off the top of the 16-bit lane: a 10-bit word of 0x0400
            // shifted by 6 gives 0, not a saturated 0xFFFF.
            store16x16(d, vshlq_n_u16(lo, 16 - Layout::bits), vshlq_n_u16(hi, 16 - Layout::bits));
        } else {
            // The plain narrowing shift keeps the low 8 bits of the shifted lane, which matches
            // the cast in the scalar tail. A saturating one would turn a 10-bit word of 0x0400
            // into 0xFF in the vector part and 0 in the tail.
            vst1q_u8(d, vcombine_u8(vshrn_n_u16(lo, Layout::bits - 8), vshrn_n_u16(hi, Layout::bits - 8)));
        }
    });
}

// 12-bit groups of three bytes, 16 pixels (8 groups) per step. For each packing: P0 and P1 of each
// group, MSB-aligned to 16 bits and cut to 8.
// The two layouts of a high byte per pixel and a byte of both low nibbles: P0's high byte first,
// P1's at `High1`, the nibbles at `Nibble`.
template <class Layout, int High1, int Nibble>
struct two_high_bytes12 {
    using layout = Layout;
    // P0 takes the low nibble of the shared byte, moved up to bits 4 to 7. With the packed12
    // order, bytes AB CD EF give 0xAB00 | 0xD0 = 0xABD0.
    static uint16x8_t p0_16(uint8x8x3_t b) { return vorrq_u16(vshll_n_u8(b.val[0], 8), vshll_n_u8(vand_u8(b.val[Nibble], vdup_n_u8(15)), 4)); }
    // P1's nibble already lies in bits 4 to 7, so it is masked and widened without a shift: in the
    // same group 0xEF00 | 0xC0 = 0xEFC0.
    static uint16x8_t p1_16(uint8x8x3_t b) { return vorrq_u16(vshll_n_u8(b.val[High1], 8), vmovl_u8(vand_u8(b.val[Nibble], vdup_n_u8(0xF0)))); }
    static uint8x8_t p0_8(uint8x8x3_t b) { return b.val[0]; }
    static uint8x8_t p1_8(uint8x8x3_t b) { return b.val[High1]; }
};
using mipi12 = two_high_bytes12<rp::raw12_mipi, 1, 2>;
using packed12 = two_high_bytes12<rp::raw12_packed, 2, 1>;
// Here P0 is split the other way: its low eight bits fill the first byte and its top nibble is the
// low nibble of the second, so even the 8-bit result has to be put together from two bytes.
struct spacked12 {
    using layout = rp::raw12_spacked;
    // The inner shift works on 8-bit lanes and so drops P1's nibble before widening. Bytes AB CD
    // EF give 0x0AB0 | 0xD000 = 0xDAB0.
    static uint16x8_t p0_16(uint8x8x3_t b) { return vorrq_u16(vshll_n_u8(b.val[0], 4), vshll_n_u8(vshl_n_u8(b.val[1], 4), 8)); }
    static uint16x8_t p1_16(uint8x8x3_t b) { return vorrq_u16(vshll_n_u8(b.val[2], 8), vmovl_u8(vand_u8(b.val[1], vdup_n_u8(0xF0)))); }
    // The top nibble of P0 comes from the second byte and the next one from the first: AB CD gives
    // 0x0A | 0xD0 = 0xDA.
    static uint8x8_t p0_8(uint8x8x3_t b) { return vorr_u8(vshr_n_u8(b.val[0], 4), vshl_n_u8(b.val[1], 4)); }
    static uint8x8_t p1_8(uint8x8x3_t b) { return b.val[2]; }
};

// `Packing` supplies both the layout that the scalar tail reads by and the vector formulas, so the
// two have to describe the same byte order or a row would change its look where the tail begins.
template <class Packing, int DstBits>
void three_byte_kernel(img::img_descriptor dst, img::img_descriptor src)
{
    // Eight groups are 24 source bytes, exactly what the three-way load reads, so a full step
    // never touches bytes beyond its own groups.
    depth_rows<typename Packing::layout, DstBits, 8>(dst, src, [](std::uint8_t* d, std::uint8_t const* s) {
        uint8x8x3_t const b = vld3_u8(s);
        if constexpr (DstBits == 16) {
            // P0 and P1 of a group share a lane number in two separate vectors, so the store must
            // interleave them to bring the pixels back into row order.
            uint16x8x2_t const p{{Packing::p0_16(b), Packing::p1_16(b)}};
            img::neon::store(d, p);
        } else {
            uint8x8x2_t const p{{Packing::p0_8(b), Packing::p1_8(b)}};
            vst2_u8(d, p);
        }
    });
}

// The 5-byte groups by their window rules: each 16-byte block looked up into eight windows, then
// shifted and masked per pixel (pixels 0..7 from the first block, 8..15 from the second).
template <class Layout, int DstBits>
void window_kernel(img::img_descriptor dst, img::img_descriptor src)
{
    using U = raw_depth::unpack16<Layout>;
    // The vector shift takes signed counts, where a negative one shifts right. The table holds
    // unsigned words, so they are reinterpreted and not converted: 0xFFFE acts as a right shift by
    // two.
    auto const shift = [](std::size_t first, auto const& table) {
        return vreinterpretq_s16_u16(vld1q_u16(table.data() + first));
    };
    // The window rules of pixels 0..7 and 8..15, and the byte picks.
    uint8x16_t const windows[2] = {vld1q_u8(U::window_bytes.data()), vld1q_u8(U::window_bytes.data() + 16)};
    // In each of these pairs, index 0 serves pixels 0 to 7 and index 1 pixels 8 to 15. They are
    // loaded once, ahead of the row loop, as they depend on the layout alone.
    int16x8_t const shift1[2] = {shift(0, U::shift1), shift(8, U::shift1)};
    int16x8_t const shift2[2] = {shift(0, U::shift2), shift(8, U::shift2)};
    uint16x8_t const mask1[2] = {vld1q_u16(U::mask1.data()), vld1q_u16(U::mask1.data() + 8)};
    uint16x8_t const mask2[2] = {vld1q_u16(U::mask2.data()), vld1q_u16(U::mask2.data() + 8)};
    uint8x16_t const picks = raw_depth::high_byte_picks<Layout>();
    // Capturing by reference is enough because the rows are finished before the call returns,
    // while the loaded rules are still in scope.
    depth_rows<Layout, DstBits, U::groups>(dst, src, [&](std::uint8_t* d, std::uint8_t const* s) {
        if constexpr (DstBits == 8 && U::high_byte_as_is) {
            vst1q_u8(d, raw_depth::high_bytes16<Layout>(s, picks));
        } else {
            // Sixteen pixels at five bytes per four take 20 bytes, more than one register holds,
            // so a second load starts further on. The indices in windows[1] count from the start
            // of that second block.
            uint8x16x2_t const blocks{{vld1q_u8(s), vld1q_u8(s + U::second_block)}};
            uint16x8_t v[2];
            for (int h = 0; h < 2; ++h) {
                // Each pair of looked-up bytes forms one 16-bit lane holding the bits of one
                // pixel, together with bits of its neighbours that the mask later clears.
                uint16x8_t const w = vreinterpretq_u16_u8(vqtbl1q_u8(blocks.val[h], windows[h]));
                v[h] = vandq_u16(vshlq_u16(w, shift1[h]), mask1[h]);
                // A sample whose bits lie apart in the window cannot be aligned by one shift, so
                // its remaining bits get a shift and mask of their own and are joined by OR.
                if constexpr (U::two_terms)
                    v[h] = vorrq_u16(v[h], vandq_u16(vshlq_u16(w, shift2[h]), mask2[h]));
            }
            // Both halves are MSB-aligned by now, so the 16-bit case stores them directly and the
            // 8-bit case only takes the high byte.
            if constexpr (DstBits == 16)
                store16x16(d, v[0], v[1]);
            else
                vst1q_u8(d, vcombine_u8(vshrn_n_u16(v[0], 8), vshrn_n_u16(v[1], 8)));
        }
    });
}

} // namespace

void transform_fcc16_to_fcc8_neon_v0(img::img_descriptor dst, img::img_descriptor src)
{
    // The low byte is cut off without rounding: 0x01FF becomes 0x01.
    depth_rows<rp::raw16, 8, 16>(dst, src, [](std::uint8_t* d, std::uint8_t const* s) {
        vst1q_u8(d, vcombine_u8(vshrn_n_u16(img::neon::load_u16x8(s), 8), vshrn_n_u16(img::neon::load_u16x8(s + 16), 8)));
    });
}

namespace fcc1x_packed {

constexpr auto transform_fcc10_to_fcc16_neon_v0 = word_kernel<rp::raw10, 16>;
// Despite `packed` in the name, this uses the raw10_mipi layout.
constexpr auto transform_fcc10_packed_to_dst_neon_v0 = window_kernel<rp::raw10_mipi, 16>;
constexpr auto transform_fcc10_spacked_to_dst_neon_v0 = window_kernel<rp::raw10_spacked, 16>;
constexpr auto transform_fcc12_to_fcc16_neon_v0 = word_kernel<rp::raw12, 16>;
constexpr auto transform_fcc12_packed_mipi_to_dst_neon_v0 = three_byte_kernel<mipi12, 16>;
constexpr auto transform_fcc12_packed_to_dst_neon_v0 = three_byte_kernel<packed12, 16>;
constexpr auto transform_fcc12_spacked_to_dst_neon_v0 = three_byte_kernel<spacked12, 16>;

constexpr auto transform_fcc10_to_fcc8_neon_v0 = word_kernel<rp::raw10, 8>;
constexpr auto transform_fcc10_mipi_to_fcc8_neon_v0 = window_kernel<rp::raw10_mipi, 8>;
constexpr auto transform_fcc10_spacked_to_fcc8_neon_v0 = window_kernel<rp::raw10_spacked, 8>;
constexpr auto transform_fcc12_to_fcc8_neon_v0 = word_kernel<rp::raw12, 8>;
constexpr auto transform_fcc12_mipi_to_fcc8_neon_v0 = three_byte_kernel<mipi12, 8>;
constexpr auto transform_fcc12_packed_to_fcc8_neon_v0 = three_byte_kernel<packed12, 8>;
constexpr auto transform_fcc12_spacked_to_fcc8_neon_v0 = three_byte_kernel<spacked12, 8>;

namespace {
// The selector gets only this array and the two image types, so position decides the kernel:
// 10-bit word, mipi, spacked, then 12-bit word, mipi, packed, spacked. Moving an entry would
// decode one packing by the rule of another.
constexpr std::array<dispatch::binary_kernel, 7> to16_neon{
    transform_fcc10_to_fcc16_neon_v0,           transform_fcc10_packed_to_dst_neon_v0,
    transform_fcc10_spacked_to_dst_neon_v0,     transform_fcc12_to_fcc16_neon_v0,
    transform_fcc12_packed_mipi_to_dst_neon_v0, transform_fcc12_packed_to_dst_neon_v0,
    transform_fcc12_spacked_to_dst_neon_v0,
};
// Must keep the order of the 16-bit array above, entry for entry.
constexpr std::array<dispatch::binary_kernel, 7> to8_neon{
    transform_fcc10_to_fcc8_neon_v0,      transform_fcc10_mipi_to_fcc8_neon_v0,   transform_fcc10_spacked_to_fcc8_neon_v0,
    transform_fcc12_to_fcc8_neon_v0,      transform_fcc12_mipi_to_fcc8_neon_v0,   transform_fcc12_packed_to_fcc8_neon_v0,
    transform_fcc12_spacked_to_fcc8_neon_v0,
};
} // namespace

dispatch::binary_kernel get_transform_fcc10or12_packed_to_fcc16_neon_v0(img::img_type const& dst, img::img_type const& src) noexcept
{
    // The last argument is the destination depth and has to agree with the array passed. The
    // result is null for types that cannot be converted, so callers test it before use.
    return raw_depth::kernel_for(to16_neon, dst, src, 16);
}

dispatch::binary_kernel get_transform_fcc10or12_packed_to_fcc8_neon_v0(img::img_type const& dst, img::img_type const& src) noexcept
{
    return raw_depth::kernel_for(to8_neon, dst, src, 8);
}

} // namespace fcc1x_packed

dispatch::binary_table get_transform_fcc8_to_fcc16_neon() noexcept
{
    // Built on the first call and kept for later ones. The flag gives the direction: true makes
    // the 16-bit code the destination, false the source.
    static auto const table = raw_depth::partner_table(true, transform_fcc8_to_fcc16_neon_v0);
    return table;
}

dispatch::binary_table get_transform_fcc16_to_fcc8_neon() noexcept
{
    static auto const table = raw_depth::partner_table(false, transform_fcc16_to_fcc8_neon_v0);
    return table;
}

} // namespace img_filter::transform
