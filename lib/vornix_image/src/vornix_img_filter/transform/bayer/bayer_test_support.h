#pragma once

// Test support of the demosaic kernels: a checked run of a parameterised kernel, a check against
// a model over every layout and pre-fill, and stripes cut from an image as the pipeline cuts them.

#include "vornix_img_filter/test_kit/kernel_test_kit.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace img_filter::transform::bayer_test {

using test_kit::test_image;

// Writes dst (pre-filled as the kernel's destination is) from src.
using demosaic_model = std::function<void(test_image& dst, test_image const& src)>;

inline void run_param_checked(dispatch::param_kernel kernel, test_image& dst, test_image const& src,
                              transform_params const& params)
{
    auto const src_before = src.pixels();
    kernel(dst.desc(), src.desc(), params);
    EXPECT_TRUE(dst.damaged_canary().empty()) << "destination written outside its rows: " << dst.damaged_canary();
    EXPECT_TRUE(src.pixels() == src_before) << "source changed";
}

// A random source in every standard layout, destinations in every standard layout pre-filled with
// 0x00 and 0xFF: the kernel gives the model's bytes and keeps the bytes after each row.
inline void check_against_model(dispatch::param_kernel kernel, img::fourcc dst_code, img::fourcc src_code,
                                img::dim size, transform_params const& params, demosaic_model const& model,
                                std::uint32_t seed)
{
    for (auto const& src_layout : test_kit::standard_layouts()) {
        test_image src(src_code, size, src_layout);
        src.fill_random(seed);
        for (auto const& dst_layout : test_kit::standard_layouts())
            for (std::uint8_t fill : {std::uint8_t(0x00), std::uint8_t(0xFF)}) {
                SCOPED_TRACE("source " + src_layout.to_string() + ", destination " + dst_layout.to_string() +
                             ", pre-filled " + std::to_string(fill));
                test_image expected(dst_code, size);
                expected.fill(fill);
                model(expected, src);
                test_image dst(dst_code, size, dst_layout);
                dst.fill(fill);
                run_param_checked(kernel, dst, src, params);
                EXPECT_TRUE(test_kit::same_pixels(expected, dst));
            }
    }
}

// The view of rows [first, first + rows) of an image, with the stripe flags.
inline img::img_descriptor stripe_view(img::img_descriptor whole, int first, int rows, std::uint32_t flags)
{
    auto const info = img::get_fourcc_type_info(whole.fourcc);
    img::img_descriptor view = whole;
    view.dim.height = rows;
    view.flags = flags;
    view.buffer_length = 0;
    for (std::size_t p = 0; p < whole.planes.size(); ++p)
        if (whole.planes[p].data)
            view.planes[p].data += std::ptrdiff_t(first / info.planes[p].y_divisor) * whole.planes[p].pitch;
    return view;
}

// The image cut into stripes at multiples of four rows, each run on its own with the flags of the
// rows around it, equals the whole image run at once, bit for bit.
inline void check_stripes(dispatch::param_kernel kernel, img::fourcc dst_code, test_image const& src,
                          transform_params const& params, std::initializer_list<int> cuts)
{
    test_image whole(dst_code, src.size());
    kernel(whole.desc(), src.desc(), params);
    test_image striped(dst_code, src.size());
    int first = 0;
    std::vector<int> ends(cuts);
    ends.push_back(src.size().height);
    for (int end : ends) {
        std::uint32_t flags = (first > 0 ? img::img_descriptor::rows_above_valid : 0u) |
                              (end < src.size().height ? img::img_descriptor::rows_below_valid : 0u);
        kernel(stripe_view(striped.desc(), first, end - first, 0), stripe_view(src.desc(), first, end - first, flags),
               params);
        first = end;
    }
    EXPECT_TRUE(test_kit::same_pixels(whole, striped));
}

// With the flags clear, rows around the image are never read: an image inside poisoned rows gives
// the pixels of the same image alone.
inline void check_poisoned_surroundings(dispatch::param_kernel kernel, img::fourcc dst_code, test_image const& src,
                                        transform_params const& params)
{
    auto const size = src.size();
    test_image alone(dst_code, size);
    kernel(alone.desc(), src.desc(), params);
    test_image padded_src(src.code(), {size.width, size.height + 4});
    padded_src.fill_random(99);
    test_image inner(src.code(), size);
    inner.copy_pixels_from(src);
    for (int y = 0; y < size.height; ++y)
        std::copy_n(inner.row(y), inner.row_bytes(), padded_src.row(y + 2));
    test_image dst(dst_code, size);
    kernel(dst.desc(), stripe_view(padded_src.desc(), 2, size.height, 0), params);
    EXPECT_TRUE(test_kit::same_pixels(alone, dst));
}

// A table lists every destination with every source, destinations outer, all with one set of
// size limits and 2 x 2 multiples.
inline void expect_table(dispatch::param_table table, std::vector<img::fourcc> const& dsts,
                         std::span<img::fourcc const> srcs, int min_width, int min_height)
{
    ASSERT_EQ(table.size(), dsts.size() * srcs.size());
    std::size_t i = 0;
    for (auto dst : dsts)
        for (auto src : srcs) {
            auto const& e = table[i++];
            EXPECT_EQ(e.dst, dst);
            EXPECT_EQ(e.src, src);
            EXPECT_EQ(e.min_width, min_width);
            EXPECT_EQ(e.min_height, min_height);
            EXPECT_EQ(e.width_multiple, 2);
            EXPECT_EQ(e.height_multiple, 2);
        }
}

inline constexpr img::fourcc bayer8_codes[] = {img::fourcc::BA81, img::fourcc::GBRG, img::fourcc::RGGB,
                                               img::fourcc::GRBG};

} // namespace img_filter::transform::bayer_test
