#pragma once

// What the portable and NEON demosaic kernels share: the row walks with their windows at the
// image's top and bottom, the destination layouts of the matrix kernels and their border columns.

#include "vornix_img_filter/transform/bayer/by_matrix.h"
#include "vornix_img_lib/image_types.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace img_filter::transform::by_matrix::shared {

// Five source rows, y-2 ... y+2, of the row being computed.
struct source_window {
    std::uint8_t const* rows[5];
};

// The row walk shared by every matrix kernel: rows in pairs (y even, y + 1), each row with its
// five-row window; a row outside the image is the nearest row of the same phase unless the
// stripe flags say the rows above (1) or below (2) are valid.
template <class PairFn>
[[gnu::always_inline]] inline void walk_row_pairs(img::img_descriptor const& src, PairFn&& pair)
{
    int const h = src.dim.height;
    auto row = [&](int y) { return src.planes[0].data + std::ptrdiff_t(y) * src.planes[0].pitch; };
    auto window = [&](int a, int b, int c, int d, int e) { return source_window{{row(a), row(b), row(c), row(d), row(e)}}; };
    int start = 0;
    if (!(src.flags & img::img_descriptor::rows_above_valid)) {
        pair(0, window(0, 1, 0, 1, 2), window(1, 0, 1, 2, 3));
        start = 2;
    }
    bool const below = src.flags & img::img_descriptor::rows_below_valid;
    int const end = below ? h : h - 2;
    for (int y = start; y < end; y += 2)
        pair(y, window(y - 2, y - 1, y, y + 1, y + 2), window(y - 1, y, y + 1, y + 2, y + 3));
    if (!below)
        pair(h - 2, window(h - 4, h - 3, h - 2, h - 1, h - 2), window(h - 3, h - 2, h - 1, h - 2, h - 1));
}

// One "BGR4" pixel, bytes B, G, R, 255 stored as one word, which lets pixel loops vectorise.
[[gnu::always_inline]] inline void store_bgra(std::uint8_t* p, std::uint32_t b, std::uint32_t g, std::uint32_t r) noexcept
{
    std::uint32_t const word = std::endian::native == std::endian::little
                                   ? (b & 0xFF) | (g & 0xFF) << 8 | (r & 0xFF) << 16 | 0xFF000000u
                                   : (b & 0xFF) << 24 | (g & 0xFF) << 16 | (r & 0xFF) << 8 | 0xFFu;
    std::memcpy(p, &word, 4);
}

// Destination layouts of the matrix kernels.
enum class dst_kind { bgr3, bgr4_8, bgr4_16, rgb6, yuv8p, yuv16p, y16 };

template <dst_kind K>
constexpr int plane_count = (K == dst_kind::yuv8p || K == dst_kind::yuv16p) ? 3 : 1;

template <dst_kind K>
constexpr int pixel_bytes = K == dst_kind::bgr3 ? 3 : K == dst_kind::bgr4_8 || K == dst_kind::bgr4_16 ? 4
                            : K == dst_kind::rgb6                                                   ? 8
                            : K == dst_kind::yuv16p || K == dst_kind::y16                            ? 2
                                                                                                     : 1;

template <dst_kind K>
using kind_constant = std::integral_constant<dst_kind, K>;

// Calls run(kind_constant<K>{}) with the layout of a Bayer 16 (Wide) or Bayer 8 kernel's
// destination; a code outside the family's list runs nothing.
template <bool Wide, class Run>
[[gnu::always_inline]] inline void with_dst_kind(img::fourcc code, Run&& run)
{
    using img::fourcc;
    if constexpr (Wide) {
        switch (code) {
        case fourcc::YUGp: return run(kind_constant<dst_kind::yuv16p>{});
        case fourcc::BGR4: return run(kind_constant<dst_kind::bgr4_16>{});
        case fourcc::RGB6: return run(kind_constant<dst_kind::rgb6>{});
        case fourcc::Y16: return run(kind_constant<dst_kind::y16>{});
        default: return;
        }
    } else {
        switch (code) {
        case fourcc::YU8p: return run(kind_constant<dst_kind::yuv8p>{});
        case fourcc::BGR4: return run(kind_constant<dst_kind::bgr4_8>{});
        case fourcc::BGR3: return run(kind_constant<dst_kind::bgr3>{});
        default: return;
        }
    }
}

// Destination row y: plane pointers (interleaved layouts use the first).
struct dst_rows {
    std::uint8_t* planes[3];
};

[[gnu::always_inline]] inline dst_rows dst_row(img::img_descriptor const& dst, int y, int plane_count) noexcept
{
    dst_rows r{};
    for (int p = 0; p < plane_count; ++p)
        r.planes[p] = dst.planes[std::size_t(p)].data + std::ptrdiff_t(y) * dst.planes[std::size_t(p)].pitch;
    return r;
}

// Columns 0 and 1 repeat column 2, columns w - 2 and w - 1 repeat column w - 3.
template <int Bytes>
[[gnu::always_inline]] inline void copy_border_columns(std::uint8_t* row, int w) noexcept
{
    std::memcpy(row, row + 2 * Bytes, Bytes);
    std::memcpy(row + Bytes, row + 2 * Bytes, Bytes);
    std::memcpy(row + std::size_t(w - 2) * Bytes, row + std::size_t(w - 3) * Bytes, Bytes);
    std::memcpy(row + std::size_t(w - 1) * Bytes, row + std::size_t(w - 3) * Bytes, Bytes);
}

// ... in every plane of a destination row.
template <dst_kind K>
[[gnu::always_inline]] inline void copy_border_columns(dst_rows const& d, int w) noexcept
{
    for (int p = 0; p < plane_count<K>; ++p)
        copy_border_columns<pixel_bytes<K>>(d.planes[p], w);
}

// The rows of one "I420" row pair.
struct i420_rows {
    std::uint8_t* y_even;
    std::uint8_t* y_odd;
    std::uint8_t* u;
    std::uint8_t* v;
};

// The "I420" walk: for each row pair, the columns 2 ... width - 3 in blocks of at most
// yuv420_block_pairs pairs, block(even window, odd window, rows, x0, x1) computing both rows of
// [x0, x1); then the border columns of both Y rows and of the chroma rows.
template <class BlockFn>
[[gnu::always_inline]] inline void walk_i420(img::img_descriptor const& dst, img::img_descriptor const& src,
                                             BlockFn&& block)
{
    int const width = src.dim.width;
    auto plane_row = [&](int plane, int y) {
        auto const& pl = dst.planes[std::size_t(plane)];
        return pl.data + std::ptrdiff_t(y) * pl.pitch;
    };
    walk_row_pairs(src, [&](int y, source_window const& even, source_window const& odd) __attribute__((always_inline)) {
        i420_rows const rows{plane_row(0, y), plane_row(0, y + 1), plane_row(1, y / 2), plane_row(2, y / 2)};
        for (int x0 = 2; x0 < width - 2; x0 += 2 * yuv420_block_pairs)
            block(even, odd, rows, x0, std::min(x0 + 2 * yuv420_block_pairs, width - 2));
        copy_border_columns<1>(rows.y_even, width);
        copy_border_columns<1>(rows.y_odd, width);
        copy_border_columns<1>(rows.u, width / 2);
        copy_border_columns<1>(rows.v, width / 2);
    });
}

} // namespace img_filter::transform::by_matrix::shared

namespace img_filter::transform::by_edge::shared {

// The source rows above, at and below the current row, and the destination row.
struct line_data {
    std::uint8_t const* above;
    std::uint8_t const* current;
    std::uint8_t const* below;
    std::uint8_t* dst;
};

// The edge kernels' walk: row y with its neighbours, line(rows, odd) for every row; above row 0
// and below the last row the row two away unless the stripe flags say the rows there are valid.
template <class LineFn>
[[gnu::always_inline]] inline void walk_rows(img::img_descriptor const& dst, img::img_descriptor const& src,
                                             LineFn&& line)
{
    int const h = src.dim.height;
    auto src_row = [&](int y) { return src.planes[0].data + std::ptrdiff_t(y) * src.planes[0].pitch; };
    auto dst_row = [&](int y) { return dst.planes[0].data + std::ptrdiff_t(y) * dst.planes[0].pitch; };
    int const top = (src.flags & img::img_descriptor::rows_above_valid) ? -1 : 1;
    int const bottom = (src.flags & img::img_descriptor::rows_below_valid) ? h : h - 2;
    for (int y = 0; y < h; ++y) {
        int const above = y == 0 ? top : y - 1;
        int const below = y == h - 1 ? bottom : y + 1;
        line(line_data{src_row(above), src_row(y), src_row(below), dst_row(y)}, (y & 1) != 0);
    }
}

// Pixel 0 repeats pixel 1 and pixel width - 1 repeats pixel width - 2, all of their bytes.
template <int Bytes>
[[gnu::always_inline]] inline void copy_end_pixels(std::uint8_t* row, int width) noexcept
{
    std::memcpy(row, row + Bytes, Bytes);
    std::memcpy(row + std::size_t(width - 1) * Bytes, row + std::size_t(width - 2) * Bytes, Bytes);
}

} // namespace img_filter::transform::by_edge::shared
