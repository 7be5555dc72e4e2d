#include "vornix_img_lib/img_data.h"

#include "vornix_img_lib/image_copy.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using img::fourcc;

// A BGR3 view of 640 x 480 over `memory` with the given pitch.
img::img_descriptor bgr_view(std::vector<std::uint8_t>& memory, img::dim size, int pitch)
{
    memory.assign(std::size_t(pitch) * size.height, 0);
    return {fourcc::BGR3, size, int(memory.size()), 0, {{{memory.data(), pitch}}}};
}

TEST(ImgOffset, FirstImagePlacedInsideTheSecond)
{
    std::vector<std::uint8_t> a, b;
    struct row {
        img::point offset;
        img::dim first, second;
        img::dim overlap;
        std::ptrdiff_t first_skip, second_skip; // bytes planes[0].data moved
    };
    // first 100 x 50 (pitch 300), second 640 x 480 (pitch 1920)
    for (auto const& r : {
             row{{5, 3}, {100, 50}, {640, 480}, {100, 50}, 0, 3 * 1920 + 5 * 3},
             row{{-5, 0}, {100, 50}, {640, 480}, {95, 50}, 5 * 3, 0},
             row{{0, 60}, {100, 50}, {640, 480}, {100, 50}, 0, 60 * 1920},
             row{{600, 470}, {100, 50}, {640, 480}, {40, 10}, 0, 470 * 1920 + 600 * 3},
             row{{0, 0}, {100, 50}, {640, 480}, {100, 50}, 0, 0},
         }) {
        SCOPED_TRACE(testing::Message() << r.offset.x << "," << r.offset.y);
        auto first = bgr_view(a, r.first, 300);
        auto second = bgr_view(b, r.second, 1920);
        img_lib::adjust_img_offset_to_union_image(first, second, r.offset);
        EXPECT_EQ(first.dim, r.overlap);
        EXPECT_EQ(second.dim, r.overlap);
        EXPECT_EQ(first.planes[0].data - a.data(), r.first_skip);
        EXPECT_EQ(second.planes[0].data - b.data(), r.second_skip);
        EXPECT_EQ(first.buffer_length, int(a.size() - r.first_skip));
        EXPECT_EQ(second.buffer_length, int(b.size() - r.second_skip));
    }
}

TEST(ImgOffset, EmptyOverlapCopiesNothing)
{
    // Only a view that was itself skipped to nothing loses its buffer length; the other is
    // merely cut to the common size and keeps the memory it covers.
    std::vector<std::uint8_t> a, b;
    auto first = bgr_view(a, {100, 50}, 300);
    auto second = bgr_view(b, {100, 50}, 300);
    // Placed entirely below the second image: no line is left.
    img_lib::adjust_img_offset_to_union_image(first, second, {0, 60});
    EXPECT_EQ(second.dim.height, 0);
    EXPECT_EQ(first.dim.height, 0);
    EXPECT_EQ(second.buffer_length, 0);
    EXPECT_EQ(first.buffer_length, 15000);

    std::fill(a.begin(), a.end(), 9);
    img_lib::memcpy_image(second, first);
    EXPECT_EQ(std::count(b.begin(), b.end(), 0), std::ptrdiff_t(b.size()));

    // Far to the left: the first view has no columns left.
    first = bgr_view(a, {100, 50}, 300);
    second = bgr_view(b, {640, 480}, 1920);
    std::fill(a.begin(), a.end(), 9);
    img_lib::adjust_img_offset_to_union_image(first, second, {-200, 0});
    EXPECT_EQ(first.dim.width, 0);
    EXPECT_EQ(second.dim.width, 0);
    EXPECT_EQ(first.buffer_length, 0);
    EXPECT_EQ(second.buffer_length, 640 * 480 * 3);
    img_lib::memcpy_image(second, first);
    EXPECT_EQ(std::count(b.begin(), b.end(), 0), std::ptrdiff_t(b.size()));

    // The most negative offsets: nothing of the first view is left (and the negation must not
    // overflow).
    for (img::point const offset : {img::point{INT_MIN, 0}, img::point{0, INT_MIN}, img::point{INT_MIN, INT_MIN}}) {
        SCOPED_TRACE(testing::Message() << offset.x << "," << offset.y);
        first = bgr_view(a, {100, 50}, 300);
        second = bgr_view(b, {640, 480}, 1920);
        img_lib::adjust_img_offset_to_union_image(first, second, offset);
        EXPECT_EQ(first.buffer_length, 0);
        EXPECT_EQ(first.planes[0].data, a.data());
        EXPECT_TRUE(first.dim.width == 0 || first.dim.height == 0);
        EXPECT_EQ(second.planes[0].data, b.data());
    }

    // Both views left without columns but still covering memory: still nothing is copied.
    first = bgr_view(a, {100, 50}, 300);
    second = bgr_view(b, {100, 50}, 300);
    std::fill(a.begin(), a.end(), 9);
    std::fill(b.begin(), b.end(), 0);
    first.dim.width = second.dim.width = 0;
    img_lib::memcpy_image(second, first);
    EXPECT_EQ(std::count(b.begin(), b.end(), 0), std::ptrdiff_t(b.size()));
}

TEST(ImgData, ResetToAllocatesAPackedImage)
{
    img_lib::img_data image;
    image.reset_to(img::make_img_type(fourcc::I420, {8, 4}), img_lib::img_data::fill_type::zeroed);
    ASSERT_NE(image.buffer, nullptr);
    auto const* start = reinterpret_cast<std::uint8_t const*>(image.buffer.get());
    EXPECT_EQ(image.descriptor.buffer_length, 48);
    EXPECT_EQ(image.descriptor.planes[0].data, start);
    EXPECT_EQ(image.descriptor.planes[1].data, start + 32);
    EXPECT_EQ(image.descriptor.planes[2].data, start + 40);
    EXPECT_EQ(image.descriptor.planes[1].pitch, 4);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(start[i], 0);

    // A copy shares the pixels; a new reset leaves the old buffer with its other holder.
    auto shared = image;
    EXPECT_EQ(shared.buffer.get(), image.buffer.get());
    image.reset_to(img::make_img_type(fourcc::Y800, {2, 2}), img_lib::img_data::fill_type(5));
    EXPECT_NE(shared.buffer.get(), image.buffer.get());
    EXPECT_EQ(shared.buffer.use_count(), 1);
    EXPECT_EQ(image.descriptor.buffer_length, 4);
    EXPECT_EQ(image.descriptor.planes[0].pitch, 2);

    image.reset_to(img::make_img_type(fourcc::Y800, {0, 0}));
    EXPECT_EQ(image.descriptor.buffer_length, 0);
}

TEST(ImgData, MakeCopyOfAPaddedViewIsPacked)
{
    std::vector<std::uint8_t> memory;
    auto view = bgr_view(memory, {4, 3}, 16);
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = std::uint8_t(i);
    view.flags = img::img_descriptor::read_only | img::img_descriptor::rows_above_valid;

    auto const copy = img_lib::img_data::make_copy(view);
    EXPECT_EQ(copy.descriptor.fourcc, fourcc::BGR3);
    EXPECT_EQ(copy.descriptor.dim, (img::dim{4, 3}));
    EXPECT_EQ(copy.descriptor.planes[0].pitch, 12);
    EXPECT_EQ(copy.descriptor.buffer_length, 36);
    EXPECT_EQ(copy.descriptor.flags, 0u);
    auto const* pixels = copy.descriptor.planes[0].data;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(pixels[y * 12 + x], memory[std::size_t(y) * 16 + x]);
}

} // namespace
