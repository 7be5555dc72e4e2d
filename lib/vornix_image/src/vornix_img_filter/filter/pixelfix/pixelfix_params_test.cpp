/*
 * Checks the learning half of the pixel fix against numbers worked out by hand: the size of the
 * scratch block, the brightness pass and the gain table. A scratch_state reserves the block and
 * runs the set-up. A test then either runs a brightness pass over real pixels or writes bucket
 * sums directly, and may build the table from them. The build comes last, because it reads the
 * buckets and turns their sums into averages.
 */
#include "vornix_img_filter/filter/pixelfix/pixelfix_params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace q417_pixelfix_internal;
using img_filter::filter::q417_pixelfix::get_scratch_space_size;

// A scratch block of get_scratch_space_size bytes holding the state and its cell table.
struct scratch_state {
    // Held as 64-bit words so that the state at the front is aligned for its 64-bit sums. The byte
    // size is rounded up: 48068 bytes take 6009 words.
    std::vector<std::uint64_t> block;
    // Points into block, so it is valid only while block keeps its buffer.
    pixelfix_state_int* state;

    explicit scratch_state(img::img_type type) : block((get_scratch_space_size(type) + 7) / 8, 0)
    {
        state = reinterpret_cast<pixelfix_state_int*>(block.data());
        pixelfix_clear_and_setup_state(*state, type);
    }
};

TEST(PixelFix, ScratchSize)
{
    // 640 x 480 gives 61 rows of 161 cells, and 8784 + 4 x 9821 = 48068. At 7 x 7 the integer
    // divisions leave one row of two cells.
    EXPECT_EQ(get_scratch_space_size(img::make_img_type(img::fourcc::Y800, {640, 480})), 48068u);
    EXPECT_EQ(get_scratch_space_size(img::make_img_type(img::fourcc::Y16, {7, 7})), 8784u + 4u * 1u * 2u);
}

TEST(PixelFix, BrightnessPassFillsCellsAndBuckets)
{
    // 8 x 8 "Y800": cells (0, 0) and (0, 1); the first with position p holding 10 + p (sum 108),
    // the second all 250 (sum 2000, brighter than the bucket limit).
    auto const type = img::make_img_type(img::fourcc::Y800, {8, 8});
    std::vector<std::uint8_t> pixels(64, 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c) {
            // The value grows with the position 2 x r + c, so mixing up rows and columns would
            // show in the per-position sums.
            pixels[std::size_t(r * 8 + c)] = std::uint8_t(10 + 2 * r + c);
            pixels[std::size_t(r * 8 + 4 + c)] = 250;
        }
    scratch_state s(type);
    pixelfix_calc_brightness_y8(img::make_img_desc_from_linear_memory(type, pixels.data()), *s.state);
    EXPECT_EQ(s.state->cell_stride, 3);
    // A cell holds the mean of its eight samples: 108 >> 3 = 13, and 13 / 32 selects bucket 0.
    EXPECT_EQ(s.state->cells[0], 108 >> 3);
    EXPECT_EQ(s.state->cells[1], 2000 >> 3);
    EXPECT_EQ(s.state->buckets[0].count, 1);
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ(s.state->buckets[0].sum[std::size_t(p)], std::uint64_t(10 + p));
    // The cell of mean 250 gets its brightness stored but adds to no bucket, not even bucket 7.
    for (int b = 1; b < 8; ++b)
        EXPECT_EQ(s.state->buckets[std::size_t(b)].count, 0);

    // 16-bit: a cell of 8 x 61440 (sum 491520) is beyond the limit; 8 x 57000 lands in bucket 6.
    auto const type16 = img::make_img_type(img::fourcc::Y16, {8, 8});
    std::vector<std::uint16_t> words(64, 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c) {
            words[std::size_t(r * 8 + c)] = 57000;
            words[std::size_t(r * 8 + 4 + c)] = 61440;
        }
    scratch_state s16(type16);
    pixelfix_calc_brightness_y16(img::make_img_desc_from_linear_memory(type16, words.data()), *s16.state);
    // The shift by 11 takes 3 bits for the eight samples and 8 bits from 16-bit to 8-bit levels:
    // 456000 >> 11 = 222, and 222 / 32 = 6. The other cell gives 240, which would belong to bucket
    // 7 if it were below the limit.
    EXPECT_EQ(s16.state->cells[0], (8 * 57000) >> 11);
    EXPECT_EQ(s16.state->cells[1], (8 * 61440) >> 11);
    EXPECT_EQ(s16.state->buckets[6].count, 1);
    EXPECT_EQ(s16.state->buckets[7].count, 0);
}

TEST(PixelFix, UniformImageGivesUnitGains)
{
    auto const type = img::make_img_type(img::fourcc::Y800, {64, 32});
    std::vector<std::uint8_t> pixels(64 * 32, 77);
    scratch_state s(type);
    pixelfix_calc_brightness_y8(img::make_img_desc_from_linear_memory(type, pixels.data()), *s.state);
    pixelfix_build_precalc_table(*s.state);
    // The 64 cells are too few for a bucket to count as measured, so the global averages decide.
    // They are 77 at every position and divide to exactly 1, hence no tolerance.
    for (int j = 0; j < 256; ++j)
        for (int p = 0; p < 8; ++p)
            ASSERT_EQ(s.state->precalc[j][p], 1.f) << j << "," << p;
}

// The table build over hand-filled buckets: {bucket, count, per-position average}.
struct bucket_fill {
    int bucket;
    int count;
    std::array<std::uint64_t, 8> average;
};

TEST(PixelFix, GainTable)
{
    constexpr std::array<std::uint64_t, 8> flat{100, 100, 100, 100, 100, 100, 100, 100};
    constexpr std::array<std::uint64_t, 8> low7{100, 100, 100, 100, 100, 100, 100, 50};
    constexpr std::array<std::uint64_t, 8> zero4{100, 100, 100, 100, 0, 100, 100, 100};
    // The sum is 4097 x 50 + 4096 x 100. Integer division drops the fraction of 74.997, so the
    // gain is 100 / 74, not 100 / 75.
    float const g0_4097 = 100.f / 74.f; // global average of position 7: 614450 / 8193 = 74
    struct row {
        const char* what;
        std::vector<bucket_fill> fills;
        int position;
        std::array<float, 8> bucket_gains; // gain of `position` at brightness 32 x bucket
        float at_16;                       // gain of `position` at brightness 16
    };
    // A measured bucket has its own gain, here 100 / 50 = 2. Unmeasured inner buckets are blended
    // linearly between their measured neighbours, with the global gain standing in at places -1
    // and 8 beyond the ends. With only bucket 3 measured, bucket 1 is halfway from -1 to 3
    // (weights 0.5 and 0.5) and bucket 4 is a fifth of the way from 3 to 8 (0.8 and 0.2).
    // Unmeasured buckets 0 and 7 take the global gain unblended.
    std::vector<row> const rows = {
        {"nothing below the limit", {}, 7, {1, 1, 1, 1, 1, 1, 1, 1}, 1.f},
        {"only bucket 3 measured (4097 cells)",
         {{3, 4097, low7}, {6, 4096, flat}},
         7,
         {g0_4097, 0.5f * g0_4097 + 0.5f * 2.f, 0.25f * g0_4097 + 0.75f * 2.f, 2.f, 0.8f * 2.f + 0.2f * g0_4097,
          0.6f * 2.f + 0.4f * g0_4097, 0.4f * 2.f + 0.6f * g0_4097, g0_4097},
         0.5f * g0_4097 + 0.5f * (0.5f * g0_4097 + 0.5f * 2.f)},
        {"4096 cells do not count",
         {{3, 4096, low7}, {6, 4096, flat}},
         7,
         {100.f / 75.f, 100.f / 75.f, 100.f / 75.f, 100.f / 75.f, 100.f / 75.f, 100.f / 75.f, 100.f / 75.f,
          100.f / 75.f},
         100.f / 75.f},
        {"zero average gives gain 0 (bucket 2), global average 50",
         {{2, 5000, zero4}, {5, 5000, flat}},
         4,
         {2.f, 2.f / 3.f, 0.f, 1.f / 3.f, 2.f / 3.f, 1.f, 4.f / 3.f, 2.f},
         0.5f * (2.f + 2.f / 3.f)},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        scratch_state s(img::make_img_type(img::fourcc::Y800, {64, 64}));
        for (auto const& f : row.fills) {
            auto& b = s.state->buckets[std::size_t(f.bucket)];
            b.count = f.count;
            // Multiplying by the count lets the build's integer division return exactly the listed
            // averages.
            for (int p = 0; p < 8; ++p)
                b.sum[std::size_t(p)] = f.average[std::size_t(p)] * std::uint64_t(f.count);
        }
        pixelfix_build_precalc_table(*s.state);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(s.state->precalc[32 * i][row.position], row.bucket_gains[std::size_t(i)], 1e-5f) << i;
        // Past brightness 224, the point of bucket 7, the gain stays level and is not
        // extrapolated.
        EXPECT_NEAR(s.state->precalc[255][row.position], row.bucket_gains[7], 1e-6f);
        EXPECT_NEAR(s.state->precalc[16][row.position], row.at_16, 1e-5f);
        EXPECT_EQ(s.state->precalc[100][0], 1.f);
    }
}

} // namespace
