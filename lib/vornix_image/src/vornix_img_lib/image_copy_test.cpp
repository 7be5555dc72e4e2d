/*
 * Exercises image copies and fills on small buffers whose padding and tail bytes hold known
 * markers, so a write outside the pixels shows up as well as a wrong pixel. The cases cover padded
 * and tight lines, refused copies, plain blocks, planar images, reversed line order and fills by
 * value or pattern. Most build their views by hand or through padded_image, which sets pitch and
 * padding independently of the format. A last test checks the texts and levels of the CPU feature
 * functions.
 */
#include "vornix_img_lib/image_copy.h"

#include "vornix_img_lib/cpu_features.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using img::fourcc;

// A single-plane image with `padding` bytes after every line, pixels counting up, padding 0xEE.
struct padded_image {
    // desc points into this vector, so it must not be reallocated, and a copied padded_image would
    // still refer to the memory of the original.
    std::vector<std::uint8_t> memory;
    img::img_descriptor desc;

    padded_image(fourcc code, img::dim size, int padding, std::uint8_t first = 0)
    {
        // The type describes a tightly packed image; its pitch and buffer length are replaced
        // below once the padding is included.
        auto const type = img::make_img_type(code, size);
        int const line = img::calc_line_bytes(img::get_fourcc_type_info(code), 0, size.width);
        int const pitch = line + padding;
        memory.assign(std::size_t(pitch) * size.height, 0xEE);
        // Values run on from line to line and wrap at 256; bytes from `line` up to the pitch keep
        // 0xEE.
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < line; ++x)
                memory[std::size_t(y) * pitch + x] = std::uint8_t(first + y * line + x);
        desc = img::make_img_desc_from_linear_memory(type, memory.data());
        desc.planes[0].pitch = pitch;
        desc.buffer_length = int(memory.size());
    }
    // x counts bytes, not pixels, and may reach into the padding.
    std::uint8_t at(int y, int x) const { return memory[std::size_t(y) * desc.planes[0].pitch + x]; }
};

TEST(ImageCopy, PaddedPitchesCopyLinesAndLeavePaddingUntouched)
{
    padded_image src(fourcc::BGR3, {640, 480}, 0, 7);
    padded_image dst(fourcc::BGR3, {640, 480}, 8, 0);
    // Overwrites pixels and padding alike, so 0x55 left after the copy proves a byte was not
    // written.
    std::fill(dst.memory.begin(), dst.memory.end(), 0x55);
    img_lib::memcpy_image(dst.desc, src.desc);
    // 640 pixels of 3 bytes plus 8 bytes of padding.
    ASSERT_EQ(dst.desc.planes[0].pitch, 1928);
    for (int y = 0; y < 480; ++y) {
        // Steps of 97 sample the line and end at byte 1843, so the last byte is checked
        // separately.
        for (int x = 0; x < 1920; x += 97)
            ASSERT_EQ(dst.at(y, x), src.at(y, x)) << y << "," << x;
        ASSERT_EQ(dst.at(y, 1919), src.at(y, 1919));
        for (int x = 1920; x < 1928; ++x)
            ASSERT_EQ(dst.at(y, x), 0x55) << "padding of line " << y;
    }

    // And back from the padded view into a packed one: the padding is not read into pixels.
    padded_image packed(fourcc::BGR3, {640, 480}, 0, 0);
    img_lib::memcpy_image(packed.desc, dst.desc);
    EXPECT_EQ(packed.memory, src.memory);
}

TEST(ImageCopy, MismatchedViewsAreNotCopied)
{
    padded_image src(fourcc::BGR3, {4, 4}, 0, 1);
    // Each case differs from the source in one property only: code, height, then width.
    for (auto const& [code, size] : {std::pair{fourcc::BGR4, img::dim{4, 4}}, std::pair{fourcc::BGR3, img::dim{4, 3}},
                                     std::pair{fourcc::BGR3, img::dim{3, 4}}}) {
        // Starting at 200 against the source's 1 makes the bytes at any shared offset differ, so
        // even a partial copy would be seen.
        padded_image dst(code, size, 0, 200);
        auto const before = dst.memory;
        img::img_descriptor view = dst.desc;
        img_lib::memcpy_image(view, src.desc);
        EXPECT_EQ(dst.memory, before);
    }
}

TEST(ImageCopy, UnknownCodesCopyNoLinesButZeroPitchBlocks)
{
    // An unknown code has no line length: views with pitches get no lines and no block.
    auto const code = img::make_fourcc("ABCD");
    std::vector<std::uint8_t> src(64), dst(64, 0);
    std::iota(src.begin(), src.end(), 1);
    img::img_descriptor s{code, {4, 4}, 64, 0, {{{src.data(), 16}}}};
    img::img_descriptor d{code, {4, 4}, 40, 0, {{{dst.data(), 16}}}};
    img_lib::memcpy_image(d, s);
    // Only the source pitch is 0 now; the block path needs both to be 0, so this copy must do
    // nothing either.
    s.planes[0].pitch = 0;
    img_lib::memcpy_image(d, s);
    EXPECT_EQ(dst, std::vector<std::uint8_t>(64, 0));
    img_lib::fill_image(d, 9);
    EXPECT_EQ(dst, std::vector<std::uint8_t>(64, 0));

    // Both pitches 0: a plain byte block of the smaller length, whatever the code.
    d.planes[0].pitch = 0;
    img_lib::memcpy_image(d, s);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 40, src.begin()));
    // The smaller length is 40, which leaves the last 24 of the 64 bytes at zero.
    EXPECT_EQ(std::vector<std::uint8_t>(dst.begin() + 40, dst.end()), std::vector<std::uint8_t>(24, 0));
}

TEST(ImageCopy, BlockCopiesForZeroPitchesAndCompressedData)
{
    std::vector<std::uint8_t> src(100), dst(60, 0);
    std::iota(src.begin(), src.end(), 0);
    // Both pitches 0: the smaller buffer length is copied as one block.
    img::img_descriptor s{fourcc::MJPG, {10, 10}, 100, 0, {{{src.data(), 0}}}};
    img::img_descriptor d{fourcc::MJPG, {10, 10}, 50, 0, {{{dst.data(), 0}}}};
    img_lib::memcpy_image(d, s);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 50, src.begin()));
    // The destination memory is larger than its stated length of 50, so byte 50 shows whether the
    // limit was kept.
    EXPECT_EQ(dst[50], 0);
}

TEST(ImageCopy, PlanarFormatsCopyPlaneByPlane)
{
    // I420 640 x 480 with every plane padded differently on each side.
    struct planar {
        // Each plane has its own allocation, so a copy that assumed the planes follow one another
        // in memory would fail.
        std::array<std::vector<std::uint8_t>, 3> planes;
        img::img_descriptor desc{fourcc::I420, {640, 480}, 0, 0, {}};
        planar(std::array<int, 3> padding, std::uint8_t seed)
        {
            for (int i = 0; i < 3; ++i) {
                int const line = i == 0 ? 640 : 320, lines = i == 0 ? 480 : 240;
                planes[i].assign(std::size_t(line + padding[i]) * lines, 0xEE);
                // Plane, line and byte position all enter the value, so swapped planes or shifted
                // lines are caught.
                for (int y = 0; y < lines; ++y)
                    for (int x = 0; x < line; ++x)
                        planes[i][std::size_t(y) * (line + padding[i]) + x] = std::uint8_t(seed + 3 * i + y + x);
                desc.planes[i] = {planes[i].data(), line + padding[i]};
            }
            // Luma takes 307200 bytes and each chroma plane 76800 without padding.
            desc.buffer_length = 460800;
        }
    };
    // The destination pitches are 656, 324 and 320: the first two planes go line by line, the
    // third is tight on both sides and goes as one block.
    planar src({0, 0, 0}, 1), dst({16, 4, 0}, 0);
    for (auto& p : dst.planes)
        std::fill(p.begin(), p.end(), 0x55);
    img_lib::memcpy_image(dst.desc, src.desc);
    for (int i = 0; i < 3; ++i) {
        int const line = i == 0 ? 640 : 320, lines = i == 0 ? 480 : 240;
        int const pitch = dst.desc.planes[i].pitch;
        ASSERT_EQ(dst.planes[i].size(), std::size_t(pitch) * lines);
        for (int y = 0; y < lines; ++y) {
            for (int x = 0; x < line; ++x)
                ASSERT_EQ(dst.planes[i][std::size_t(y) * pitch + x], std::uint8_t(1 + 3 * i + y + x))
                    << "plane " << i << " line " << y << " byte " << x;
            for (int x = line; x < pitch; ++x)
                ASSERT_EQ(dst.planes[i][std::size_t(y) * pitch + x], 0x55);
        }
    }
}

TEST(ImageCopy, FlippedCopies)
{
    std::array<std::uint8_t, 6> src{1, 2, 3, 4, 5, 6}; // three lines of two bytes
    // The third byte of each line is padding and must stay 0.
    std::array<std::uint8_t, 9> dst{};                 // three lines of pitch 3

    // Plane form, lines = -3: source lines 0, 1, 2 into destination lines 2, 1, 0.
    img_lib::memcpy_image(img::img_plane{dst.data(), 3}, img::img_plane{src.data(), 2}, -3, 2);
    EXPECT_EQ(dst, (std::array<std::uint8_t, 9>{5, 6, 0, 3, 4, 0, 1, 2, 0}));

    // Raw form with flip_source: source lines 2, 1, 0 into destination lines 0, 1, 2.
    dst.fill(0);
    img_lib::memcpy_image(dst.data(), 3, src.data(), 2, 2, 3, true);
    EXPECT_EQ(dst, (std::array<std::uint8_t, 9>{5, 6, 0, 3, 4, 0, 1, 2, 0}));

    // Packed on both sides and flipped: still line by line in reverse.
    std::array<std::uint8_t, 6> packed{};
    // The destination step is -2 here and the line length 2, so the block shortcut is not taken
    // and the order is reversed.
    img_lib::memcpy_image(img::img_plane{packed.data(), 2}, img::img_plane{src.data(), 2}, -3, 2);
    EXPECT_EQ(packed, (std::array<std::uint8_t, 6>{5, 6, 3, 4, 1, 2}));
    packed.fill(0);
    // Without a flip, equal pitches and line length allow a single block copy.
    img_lib::memcpy_image(packed.data(), 2, src.data(), 2, 2, 3, false);
    EXPECT_EQ(packed, src);
}

TEST(ImageCopy, FillsWithValueZeroAndPattern)
{
    // Ten pixel bytes and six of padding make a pitch of 16, so the fill has to go line by line.
    padded_image image(fourcc::Y800, {10, 3}, 6, 0);
    img_lib::fill_image(image.desc, 0x42);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(image.at(y, x), x < 10 ? 0x42 : 0xEE);

    img_lib::fill_image_zero(image.desc);
    // Bytes 9 and 10 are the last pixel and the first padding byte of the last line.
    EXPECT_EQ(image.at(2, 9), 0);
    EXPECT_EQ(image.at(2, 10), 0xEE);

    // A 3-byte pattern: three whole copies and its first byte per line, padding untouched.
    std::array<std::byte, 3> const pattern{std::byte{1}, std::byte{2}, std::byte{3}};
    img_lib::fill_image(image.desc, pattern);
    std::array<std::uint8_t, 16> const expected{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(image.at(y, x), expected[x]) << y << "," << x;

    // Packed and the line a multiple of the pattern: one run over the whole buffer.
    padded_image packed(fourcc::BGR3, {2, 2}, 0, 0);
    img_lib::fill_image(packed.desc, pattern);
    EXPECT_EQ(packed.memory, (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));

    img_lib::fill_image(packed.desc, std::span<std::byte const>{}); // empty pattern writes nothing
    EXPECT_EQ(packed.memory[0], 1);
}

TEST(ImageCopy, PlanarFillsEveryPlane)
{
    // Eight luma bytes, two chroma planes of 2 x 1 and four guard bytes after the image, 16 in
    // all.
    std::vector<std::uint8_t> memory(4 * 2 + 2 * 2 * 1 + 4, 0xEE);
    auto desc = img::make_img_desc_from_linear_memory(img::make_img_type(fourcc::I420, {4, 2}), memory.data());
    ASSERT_EQ(desc.buffer_length, 12);
    img_lib::fill_image(desc, 7);
    // The twelve image bytes change through three separate plane fills, and the guard bytes show
    // that the last one stops in time.
    EXPECT_EQ(memory, (std::vector<std::uint8_t>{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(CpuFeatures, TextsAndDetectedLevels)
{
    // Masks with several bits must give the highest level: 12 is 8 | 4, 6 is 4 | 2 and 3 is 2 | 1.
    EXPECT_STREQ(img_lib::cpu::to_string(img::cpu::cpu_features(12)), "ARMv8 NEON A64");
    EXPECT_STREQ(img_lib::cpu::to_string(img::cpu::cpu_features(0)), "Unspecified");
    EXPECT_STREQ(img_lib::cpu::to_string(img::cpu::cpu_features(1)), "ARM C");
    EXPECT_STREQ(img_lib::cpu::to_string(img::cpu::cpu_features(6)), "ARMv8 NEON A32");
    EXPECT_STREQ(img_lib::cpu::to_string(img::cpu::cpu_features(3)), "ARMv7 NEON");

    auto const features = img_lib::cpu::get_features();
    // The stored value must equal a fresh query.
    EXPECT_EQ(features, img_lib::cpu::get_features_uncached());
    EXPECT_TRUE(features & img::cpu::arm_c);
#if defined(__aarch64__)
    EXPECT_TRUE(features & img::cpu::armv8_neon_a64);
#else
    EXPECT_EQ(features, img::cpu::arm_c); // the NEON set is only used when a caller names it
#endif
}

} // namespace
