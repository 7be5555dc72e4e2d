#pragma once

// The frame shared by the portable and NEON sharpness and denoise kernels: plane views, the copied
// rows and columns around the computed interior, and the chroma ending of the planar formats.

#include "vornix_img_filter/filter/tools/yuv_factors.h"
#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/raw_packing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace img_filter::filter::sharpness_denoise::detail {

// One plane seen as an image of its own. Rows are bytes: they may start at any address, so samples
// are read and written through load_sample and store_sample.
struct plane_view {
    std::uint8_t* data = nullptr;
    int pitch = 0;
    int width = 0;
    int height = 0;
    std::uint32_t flags = 0;

    std::uint8_t* row(int y) const noexcept { return data + std::ptrdiff_t(y) * pitch; }
};

inline plane_view view_of(img::img_descriptor const& image, int plane) noexcept
{
    auto const info = img::get_fourcc_type_info(image.fourcc);
    auto const& p = info.planes[std::size_t(plane)];
    plane_view v{image.planes[std::size_t(plane)].data, image.planes[std::size_t(plane)].pitch, image.dim.width,
                 image.dim.height, image.flags};
    if (plane != 0) {
        v.width = p.x_divisor > 0 ? image.dim.width / p.x_divisor : 0;
        v.height = p.y_divisor > 0 ? image.dim.height / p.y_divisor : 0;
    }
    return v;
}

// Five source rows of T samples around the computed one, from two above (r[0]) to two below (r[4]).
template <class T>
struct window {
    std::uint8_t const* r[5];

    T at(int row, int x) const noexcept { return img::raw_packing::load_sample<T>(r[row], x); }
};

// The frame every kernel follows: copied top and bottom rows where the stripe has no neighbours,
// copied rows narrower than five samples and copied columns 0, 1, w - 2 and w - 1; `compute` fills
// columns 2 to w - 3 of one row (given as bytes).
template <class T, class Compute>
void run_frame(plane_view const& dst, plane_view const& src, Compute&& compute) noexcept
{
    int const w = dst.width;
    int const h = dst.height;
    if (w <= 0 || h <= 0 || dst.data == nullptr || src.data == nullptr)
        return;
    std::size_t const row_bytes = std::size_t(w) * sizeof(T);
    auto copy_row = [&](int y) { std::memcpy(dst.row(y), src.row(y), row_bytes); };

    int const first = (src.flags & img::img_descriptor::rows_above_valid) ? 0 : std::min(h, 2);
    int const end = (src.flags & img::img_descriptor::rows_below_valid) ? h : std::max(first, h - 2);
    for (int y = 0; y < first; ++y)
        copy_row(y);
    for (int y = first; y < end; ++y) {
        if (w < 5) {
            copy_row(y);
            continue;
        }
        std::uint8_t* d = dst.row(y);
        std::uint8_t const* s = src.row(y);
        std::size_t const two = 2 * sizeof(T);
        std::memcpy(d, s, two);
        std::memcpy(d + row_bytes - two, s + row_bytes - two, two);
        window<T> const win{{src.row(y - 2), src.row(y - 1), s, src.row(y + 1), src.row(y + 2)}};
        compute(d, win, w);
    }
    for (int y = std::max(end, first); y < h; ++y)
        copy_row(y);
}

template <class T>
int sum_5x5(window<T> const& win, int x) noexcept
{
    int sum = 0;
    for (int j = 0; j < 5; ++j)
        for (int i = -2; i <= 2; ++i)
            sum += win.at(j, x + i);
    return sum;
}


// Columns 2 to w - 3 of one row of a plain 5 x 5 mean, sum / 25 truncated.
template <class T>
void average_row(std::uint8_t* d, window<T> const& win, int w) noexcept
{
    for (int x = 2; x < w - 2; ++x)
        img::raw_packing::store_sample(d, x, T(sum_5x5(win, x) / 25));
}

// After the luma: planar YUV chroma copied at denoise level 0, averaged at any other level.
template <class Average>
void finish_chroma(img::img_descriptor const& dst, img::img_descriptor const& src, int denoise,
                   Average average) noexcept
{
    if (dst.fourcc != img::fourcc::YU8p && dst.fourcc != img::fourcc::YUGp)
        return;
    if (denoise == 0)
        tools::copy_yuv_uv_planes(dst, src);
    else
        average(dst, src);
}


} // namespace img_filter::filter::sharpness_denoise::detail
