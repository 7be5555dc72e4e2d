#include "vornix_img_filter/transform/bayer/by_matrix.h"

#include "vornix_img_filter/transform/bayer/demosaic_rows.h"
#include "vornix_img_filter/transform/bayer/demosaic_table.h"
#include "vornix_img_filter/transform/rgb/encoder_rows.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/kernel_attributes.h"
#include "vornix_img_lib/pixel_type.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace img_filter::transform::by_edge {
namespace {

using img::fourcc;
using img::pixel_type;

// Per-call context of the portable kernel.
struct alg_context_c {
    color_matrix_int matrix;
    bool color_matrix_enable;
    bool smoothing; // flat-area green smoothing at green sites
};

using shared::line_data;

struct rgb {
    int r, g, b;
};

using u16 = std::uint16_t;

[[gnu::always_inline]] inline u16 abs_difference(u16 a, u16 b) noexcept { return a > b ? u16(a - b) : u16(b - a); }

// The pixel at column x of a row of pattern P, `odd` its column's parity. Both sites' rules are
// formed and the parity chooses, so that a loop over the columns has no branch; every value fits
// 16 bits, which lets the vectoriser use 16-bit lanes.
template <int P, bool Smooth>
[[gnu::always_inline]] inline rgb demosaic_column(line_data const& rows, int x, bool odd) noexcept
{
    constexpr bool red_row = P == img::by_transform::RGGB || P == img::by_transform::GRBG;
    constexpr bool even_not_green = P == img::by_transform::BGGR || P == img::by_transform::RGGB;
    u16 const centre = rows.current[x];
    u16 const left = rows.current[x - 1], right = rows.current[x + 1];
    u16 const up = rows.above[x], down = rows.below[x];
    u16 const upleft = rows.above[x - 1], upright = rows.above[x + 1];
    u16 const downleft = rows.below[x - 1], downright = rows.below[x + 1];
    u16 const in_row = u16(left + right) >> 1;
    u16 const in_column = u16(up + down) >> 1;
    u16 const diagonals = u16(upleft + upright + downleft + downright);
    // Red and blue sites: green along the smaller difference, all four on a tie.
    u16 const dh = abs_difference(left, right), dv = abs_difference(up, down);
    u16 const directed = dh < dv ? in_row : dv < dh ? in_column : u16(u16(left + right + up + down) >> 2);
    // Green sites: their own green, smoothed in flat areas.
    u16 own_green = centre;
    if constexpr (Smooth) {
        bool const flat = abs_difference(upleft, upright) <= 6 && abs_difference(upleft, downleft) <= 6;
        own_green = flat ? u16(u16(diagonals + 4 * centre) >> 3) : centre;
    }
    bool const not_green = odd != even_not_green;
    u16 const row_colour = not_green ? centre : in_row;
    u16 const other_colour = not_green ? u16(diagonals >> 2) : in_column;
    u16 const green = not_green ? directed : own_green;
    return red_row ? rgb{row_colour, green, other_colour} : rgb{other_colour, green, row_colour};
}

[[gnu::always_inline]] inline int apply_row(std::int16_t const* m, rgb c) noexcept
{
    int const s = m[0] * c.r + m[1] * c.g + m[2] * c.b;
    return s < 0 ? 0 : std::min(s >> 6, 255);
}

template <bool Matrix>
[[gnu::always_inline]] inline rgb finish(rgb c, color_matrix_int const& m) noexcept
{
    if constexpr (Matrix)
        return rgb{apply_row(m.m, c), apply_row(m.m + 3, c), apply_row(m.m + 6, c)};
    return c;
}

template <pixel_type Dst>
constexpr int pixel_bytes = Dst == pixel_type::BGRA32 ? 4 : 3;

template <pixel_type Dst>
[[gnu::always_inline]] inline void write_pixel(std::uint8_t* dst, int x, rgb c) noexcept
{
    std::uint8_t* p = dst + std::size_t(x) * pixel_bytes<Dst>;
    if constexpr (Dst == pixel_type::BGRA32)
        by_matrix::shared::store_bgra(p, std::uint32_t(c.b), std::uint32_t(c.g), std::uint32_t(c.r));
    else
        p[0] = std::uint8_t(c.b), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.r);
}

using u8x16 = std::uint8_t __attribute__((vector_size(16)));
using i16x16 = std::int16_t __attribute__((vector_size(32)));

// Sixteen samples of a row from column x in 16-bit lanes.
[[gnu::always_inline]] inline void load_16(i16x16& v, std::uint8_t const* row, int x) noexcept
{
    u8x16 raw;
    std::memcpy(&raw, row + x, sizeof raw);
    for (int j = 0; j < 16; ++j) // one widening load
        v[j] = std::int16_t(raw[j]);
}

[[gnu::always_inline]] inline void abs_16(i16x16& out, i16x16 const& v) noexcept { out = v < 0 ? -v : v; }

// The pixels of columns x ... x + 15 (x even) of a row of pattern P, without the colour matrix:
// demosaic_column in 16-bit lanes (every value is below 2^11), lane j taking the site of column
// x + j. Channel values R, G, B as bytes.
template <int P, bool Smooth>
[[gnu::always_inline]] inline void demosaic_16(u8x16 (&rgb_bytes)[3], line_data const& rows, int x) noexcept
{
    constexpr bool red_row = P == img::by_transform::RGGB || P == img::by_transform::GRBG;
    constexpr bool even_not_green = P == img::by_transform::BGGR || P == img::by_transform::RGGB;
    i16x16 centre, left, right, up, down, upleft, upright, downleft, downright;
    load_16(centre, rows.current, x);
    load_16(left, rows.current, x - 1);
    load_16(right, rows.current, x + 1);
    load_16(up, rows.above, x);
    load_16(down, rows.below, x);
    load_16(upleft, rows.above, x - 1);
    load_16(upright, rows.above, x + 1);
    load_16(downleft, rows.below, x - 1);
    load_16(downright, rows.below, x + 1);
    i16x16 const in_row = (left + right) >> 1;
    i16x16 const in_column = (up + down) >> 1;
    i16x16 const diagonals = upleft + upright + downleft + downright;
    i16x16 dh, dv;
    abs_16(dh, left - right);
    abs_16(dv, up - down);
    i16x16 const directed = dh < dv ? in_row : dv < dh ? in_column : (left + right + up + down) >> 2;
    i16x16 own_green = centre;
    if constexpr (Smooth) {
        i16x16 across, down_left;
        abs_16(across, upleft - upright);
        abs_16(down_left, upleft - downleft);
        i16x16 const flat = (across <= 6) & (down_left <= 6);
        own_green = flat ? (diagonals + 4 * centre) >> 3 : centre;
    }
    constexpr std::int16_t e = even_not_green ? -1 : 0, o = even_not_green ? 0 : -1;
    i16x16 const not_green = {e, o, e, o, e, o, e, o, e, o, e, o, e, o, e, o};
    i16x16 const row_colour = not_green ? centre : in_row;
    i16x16 const other_colour = not_green ? diagonals >> 2 : in_column;
    i16x16 const green = not_green ? directed : own_green;
    rgb_bytes[0] = __builtin_convertvector(red_row ? row_colour : other_colour, u8x16);
    rgb_bytes[1] = __builtin_convertvector(green, u8x16);
    rgb_bytes[2] = __builtin_convertvector(red_row ? other_colour : row_colour, u8x16);
}

// The bytes of channel Ch (0 B, 1 G, 2 R) among the 16 "BGR3" bytes K * 16 ... K * 16 + 15 of 16
// pixels, zero elsewhere.
template <int K, int Ch, std::size_t... I>
[[gnu::always_inline]] inline u8x16 bgr3_bytes(u8x16 const& v, std::index_sequence<I...>) noexcept
{
    u8x16 const zero{};
    return __builtin_shufflevector(v, zero, ((16 * K + int(I)) % 3 == Ch ? (16 * K + int(I)) / 3 : 16)...);
}

// 16 pixels from their R, G and B bytes: "BGR3" as three 16-byte stores of byte shuffles, "BGR4"
// as four of byte and word interleavings.
template <pixel_type Dst>
[[gnu::always_inline]] inline void store_16(std::uint8_t* p, u8x16 const (&c)[3]) noexcept
{
    if constexpr (Dst == pixel_type::B8G8R8) {
        auto part = [&]<int K>(std::integral_constant<int, K>) __attribute__((always_inline)) {
            constexpr auto lanes = std::make_index_sequence<16>{};
            u8x16 const bytes = bgr3_bytes<K, 0>(c[2], lanes) | bgr3_bytes<K, 1>(c[1], lanes) | bgr3_bytes<K, 2>(c[0], lanes);
            std::memcpy(p + 16 * K, &bytes, 16);
        };
        part(std::integral_constant<int, 0>{});
        part(std::integral_constant<int, 1>{});
        part(std::integral_constant<int, 2>{});
    } else {
        using u16x8 = std::uint16_t __attribute__((vector_size(16)));
        u8x16 const alpha = u8x16{} + 255;
        u8x16 const bg_low = __builtin_shufflevector(c[2], c[1], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        u8x16 const bg_high = __builtin_shufflevector(c[2], c[1], 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        u8x16 const ra_low = __builtin_shufflevector(c[0], alpha, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        u8x16 const ra_high = __builtin_shufflevector(c[0], alpha, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        u16x8 const words[4] = {
            __builtin_shufflevector((u16x8)bg_low, (u16x8)ra_low, 0, 8, 1, 9, 2, 10, 3, 11),
            __builtin_shufflevector((u16x8)bg_low, (u16x8)ra_low, 4, 12, 5, 13, 6, 14, 7, 15),
            __builtin_shufflevector((u16x8)bg_high, (u16x8)ra_high, 0, 8, 1, 9, 2, 10, 3, 11),
            __builtin_shufflevector((u16x8)bg_high, (u16x8)ra_high, 4, 12, 5, 13, 6, 14, 7, 15)};
        std::memcpy(p, words, sizeof words);
    }
}

// One of the sixteen row loops: pixels 1 ... width - 2 by their sites, then pixel 0 repeats
// pixel 1 and pixel width - 1 repeats pixel width - 2. The columns 2 ... width - 2 run in chunks in
// their natural order at unit stride, each column taking its site's rule by its parity; the results
// wait in channel rows and are then stored as pixels.
template <pixel_type Dst, int P, bool Matrix, bool Smooth>
QV9_KERNEL_CLONES void transform_line(line_data const& rows, int width, alg_context_c const& context) noexcept
{
    auto const& m = context.matrix;
    write_pixel<Dst>(rows.dst, 1, finish<Matrix>(demosaic_column<P, Smooth>(rows, 1, true), m));
    if constexpr (!Matrix) {
        // Without the colour matrix, columns 2 ... width - 3 go in blocks of 16 at even columns (the
        // last one placed to end at width - 3, over columns already done) and column width - 2 on
        // its own; on x86-64 where the CPU runs the x86-64-v3 copy (in the baseline copy g++ would
        // spell the byte shuffles out byte by byte).
        if (width >= 20 && transform::detail::cpu_takes_vector_steps()) {
            u8x16 c[3];
            auto block = [&](int x) __attribute__((always_inline)) {
                demosaic_16<P, Smooth>(c, rows, x);
                store_16<Dst>(rows.dst + std::size_t(x) * pixel_bytes<Dst>, c);
            };
            int const last = width - 18;
            for (int x = 2; x < last; x += 16)
                block(x);
            block(last);
            write_pixel<Dst>(rows.dst, width - 2, demosaic_column<P, Smooth>(rows, width - 2, false)); // an even column
            shared::copy_end_pixels<pixel_bytes<Dst>>(rows.dst, width);
            return;
        }
    }
    constexpr int chunk = 128;
    // Column parities of a chunk (chunks start at even columns): read as bytes, they let the loop
    // choose on narrow lanes.
    static constexpr auto odd_column = [] {
        std::array<std::uint8_t, chunk> parity{};
        for (int i = 0; i < chunk; ++i)
            parity[std::size_t(i)] = std::uint8_t(i & 1);
        return parity;
    }();
    std::uint8_t out[3][chunk];
    for (int xc = 2; xc < width - 1; xc += chunk) {
        int const n = std::min(chunk, width - 1 - xc);
        for (int i = 0; i < n; ++i) {
            rgb const c = finish<Matrix>(demosaic_column<P, Smooth>(rows, xc + i, odd_column[std::size_t(i)] != 0), m);
            out[0][i] = std::uint8_t(c.r), out[1][i] = std::uint8_t(c.g), out[2][i] = std::uint8_t(c.b);
        }
        std::uint8_t* p = rows.dst + std::size_t(xc) * pixel_bytes<Dst>;
        for (int i = 0; i < n; ++i)
            write_pixel<Dst>(p, i, rgb{out[0][i], out[1][i], out[2][i]});
    }
    shared::copy_end_pixels<pixel_bytes<Dst>>(rows.dst, width);
}

using line_fn = void (*)(line_data const&, int, alg_context_c const&) noexcept;

template <pixel_type Dst, int P>
constexpr std::array<line_fn, 4> lines_of_pattern{
    transform_line<Dst, P, false, false>, transform_line<Dst, P, false, true>,
    transform_line<Dst, P, true, false>, transform_line<Dst, P, true, true>};

// The row loops by pattern, then by matrix (on = 2) and smoothing (on = 1).
template <pixel_type Dst>
constexpr std::array<std::array<line_fn, 4>, 4> line_table{
    lines_of_pattern<Dst, 0>, lines_of_pattern<Dst, 1>, lines_of_pattern<Dst, 2>, lines_of_pattern<Dst, 3>};

template <pixel_type Dst>
QV9_KERNEL_CLONES void by_edge_image_loop(img::img_descriptor const& dst, img::img_descriptor const& src,
                                          transform_params const& params)
{
    alg_context_c const context{color_matrix_int::from_color_matrix(params.color_matrix), params.color_matrix_enable,
                                params.empia_fix};
    auto const p = img::by_transform::convert_bayer_fcc_to_pattern(src.fourcc);
    int const variant = (context.color_matrix_enable ? 2 : 0) + (context.smoothing ? 1 : 0);
    line_fn const even_line = line_table<Dst>[std::size_t(p)][std::size_t(variant)];
    line_fn const odd_line = line_table<Dst>[std::size_t(img::by_transform::next_row_pattern(p))][std::size_t(variant)];
    int const w = src.dim.width;
    shared::walk_rows(dst, src, [&](line_data const& rows, bool odd) { (odd ? odd_line : even_line)(rows, w, context); });
}

constexpr auto bayer8_to_dst_c =
    transform::detail::edge_table(4, by_edge_image_loop<pixel_type::BGRA32>, by_edge_image_loop<pixel_type::B8G8R8>);

} // namespace

color_matrix_int color_matrix_int::from_color_matrix(img::color_matrix const& matrix) noexcept
{
    color_matrix_int out{};
    for (std::size_t i = 0; i < 9; ++i) {
        float const v = matrix[i];
        out.m[i] = !(v > -1.f) ? std::int16_t(-64) : v >= 3.98f ? std::int16_t(255) : std::int16_t(v * 64.f);
    }
    return out;
}

dispatch::param_table get_Bayer8_to_dst_c() { return bayer8_to_dst_c; }

} // namespace img_filter::transform::by_edge

namespace img_filter::transform {

dispatch::param_kernel get_edge_bayer_to_dst_c_func(img::img_type dst, img::img_type src)
{
    return dispatch::find_kernel(by_edge::get_Bayer8_to_dst_c(), dst, src);
}

} // namespace img_filter::transform
