#include "vornix_img_filter/transform/bayer/by_matrix.h"

#include "vornix_img_filter/transform/bayer/demosaic_rows.h"
#include "vornix_img_filter/transform/bayer/demosaic_table.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/kernel_attributes.h"
#include "vornix_img_lib/pixel_type.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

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

// One of the sixteen row loops: pixels 1 ... width - 2 by their sites, then pixel 0 repeats
// pixel 1 and pixel width - 1 repeats pixel width - 2. The columns 2 ... width - 2 run in chunks in
// their natural order at unit stride, each column taking its site's rule by its parity; the results
// wait in channel rows and are then stored as pixels.
template <pixel_type Dst, int P, bool Matrix, bool Smooth>
QV9_KERNEL_CLONES void transform_line(line_data const& rows, int width, alg_context_c const& context) noexcept
{
    auto const& m = context.matrix;
    write_pixel<Dst>(rows.dst, 1, finish<Matrix>(demosaic_column<P, Smooth>(rows, 1, true), m));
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
