/*
 * Runs the pipeline on small byte-ramp images and checks both its answer and the destination
 * bytes, so a call that writes when it should not is caught as well as one that fails. Each
 * TransformPipe case makes its own transform_state_object, because a state carries its selection
 * and dispatch table from call to call. The form taking transform_state_params must leave the
 * destination alone when it answers false, while the form with img_transform_params may answer
 * false and still have copied bytes. The TransformQueries cases need no state and pin the
 * contents, and partly the order, of the code lists.
 */
#include "vornix_img_pipe/transform_pipe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using enum img::fourcc;

// A tightly packed image with its own memory and a recognisable content.
struct owned_image {
    // Backing memory of desc, whose planes point into it: resizing it, or copying the struct,
    // would leave desc on the old buffer.
    std::vector<std::uint8_t> bytes;
    img::img_descriptor desc;

    owned_image(img::fourcc code, int w, int h, std::uint8_t seed = 0)
    {
        auto const type = img::make_img_type(code, {w, h});
        bytes.resize(std::size_t(type.buffer_length));
        // The ramp wraps after 255, so two images of one type but different seeds differ at every
        // byte by the same amount.
        std::iota(bytes.begin(), bytes.end(), seed);
        desc = img::make_img_desc_from_linear_memory(type, bytes.data());
    }
};

TEST(TransformPipe, ColourCopiesOntoThemselves)
{
    img_pipe::transform_state_object object{{}};
    for (auto code : {BGR3, BGR4}) {
        // Seeds 3 and 200 keep the two ramps 197 apart modulo 256, so no destination byte is right
        // before the copy.
        owned_image src{code, 37, 11, 3};
        owned_image dst{code, 37, 11, 200};
        EXPECT_TRUE(img_pipe::transform_pipe(object, dst.desc, src.desc, img::transform_state_params{}));
        EXPECT_EQ(dst.bytes, src.bytes);
    }
}

TEST(TransformPipe, CopyHonoursPitchesAndOnlyWritesTheImage)
{
    img_pipe::transform_state_object object{{}};
    owned_image src{BGR3, 5, 4, 1};
    std::vector<std::uint8_t> padded(32 * 4, 0xEE);
    // Starts from the source descriptor to keep its code and size; only the memory, pitch and
    // buffer length are replaced.
    img::img_descriptor dst = src.desc;
    dst.planes[0] = {padded.data(), 32};
    dst.buffer_length = int(padded.size());
    ASSERT_TRUE(img_pipe::transform_pipe(object, dst, src.desc, img::transform_state_params{}));
    // A line holds 5 pixels of 3 bytes, so columns 0 to 14 carry the image and 15 to 31 keep 0xEE.
    // For y = 1, x = 0, padded[32] must equal src.bytes[15].
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 32; ++x)
            EXPECT_EQ(padded[std::size_t(y * 32 + x)], x < 15 ? src.bytes[std::size_t(y * 15 + x)] : 0xEE);
}

TEST(TransformPipe, NoPathOrNoKernelAnswersFalseAndLeavesTheDestination)
{
    img_pipe::transform_state_object object{{}};
    struct row {
        img::fourcc dst, src;
    };
    // No row ("P180" into "BGR3"), a row whose kernel is not there, a row not built in.
    for (auto r : {row{BGR3, P180}, row{Y800, BGR3}, row{BGR3, BA81}}) {
        owned_image src{r.src, 8, 8, 1};
        owned_image dst{r.dst, 8, 8, 77};
        auto const before = dst.bytes;
        // CPU mask 4 admits no kernel set at all.
        EXPECT_FALSE(img_pipe::transform_pipe(object, dst.desc, src.desc, img::transform_state_params{.cpu_features = 4}));
        EXPECT_EQ(dst.bytes, before);
    }
}

TEST(TransformPipe, CopyBetweenUnequalSizesIsNotASuccess)
{
    img_pipe::transform_state_object object{{}};
    owned_image src{BGR3, 8, 8, 1};
    owned_image dst{BGR3, 8, 8, 77};
    // Only the width shrinks; the view still lies on the 8 x 8 memory, so comparing all of
    // dst.bytes also reveals a partial write.
    img::img_descriptor smaller = dst.desc;
    smaller.dim = {4, 8};
    auto const before = dst.bytes;
    EXPECT_FALSE(img_pipe::transform_pipe(object, smaller, src.desc, img::transform_state_params{}));
    EXPECT_EQ(dst.bytes, before);
}

TEST(TransformPipe, AdjustmentFormCopiesWhenNoPathExists)
{
    img_pipe::transform_state_object object{{}};
    // copy_if_no_path is on by default, and the first two parts of this test rely on that.
    img::img_transform_params params;
    img::transform_param_results results;
    // Different codes: raw bytes up to the shorter buffer.
    owned_image pol{P180, 8, 8, 1};
    owned_image bgr{BGR3, 8, 8, 99};
    // The answer tells whether a path ran, not whether bytes were written: it is false here
    // although the copy took place.
    EXPECT_FALSE(img_pipe::transform_pipe(object, bgr.desc, pol.desc, params, results));
    EXPECT_TRUE(std::equal(pol.bytes.begin(), pol.bytes.end(), bgr.bytes.begin()));
    // The "P180" buffer ends after 64 bytes, so byte 64 is the first one the copy must not reach;
    // it keeps its ramp value 163.
    EXPECT_EQ(bgr.bytes[64], std::uint8_t(99 + 64));
    // Equal codes without a path: line by line with both pitches.
    owned_image raw{RAW1, 6, 3, 5};
    std::vector<std::uint8_t> padded(10 * 3, 0xEE);
    img::img_descriptor dst = raw.desc;
    dst.planes[0] = {padded.data(), 10};
    EXPECT_FALSE(img_pipe::transform_pipe(object, dst, raw.desc, params, results));
    EXPECT_EQ(padded[10], raw.bytes[6]);
    EXPECT_EQ(padded[9], 0xEE);
    // Without copy_if_no_path nothing is written.
    params.copy_if_no_path = false;
    owned_image untouched{BGR3, 8, 8, 42};
    auto const before = untouched.bytes;
    EXPECT_FALSE(img_pipe::transform_pipe(object, untouched.desc, pol.desc, params, results));
    EXPECT_EQ(untouched.bytes, before);
}

TEST(TransformPipe, SelectionAheadAndAFailedSelectionAfterASuccessfulOne)
{
    img_pipe::transform_state_object object{{}};
    auto& state = object.state();
    auto const yuy2 = img::make_img_type(YUY2, {64, 4});
    // Selecting ahead sets the path, the types and the scratch block only, which is why the table
    // is still null below.
    ASSERT_TRUE(object.setup_transform_pipe(yuy2, yuy2));
    EXPECT_EQ(state.scratch.size(), 2u * 768u);
    EXPECT_EQ(state.dispatch_table, nullptr); // built by the first call
    owned_image src{YUY2, 64, 4, 1};
    owned_image dst{YUY2, 64, 4, 9};
    ASSERT_TRUE(img_pipe::transform_pipe(object, dst.desc, src.desc, img::transform_state_params{}));
    ASSERT_NE(state.dispatch_table, nullptr);
    EXPECT_EQ(dst.bytes, src.bytes);
    // No path: the cached path, the types and the scratch block go; the dispatch table stays.
    EXPECT_FALSE(img_pipe::setup_transform_pipe(state, img::make_img_type(BGR3, {8, 8}), img::make_img_type(P180, {8, 8})));
    EXPECT_EQ(state.info.binary_fn, nullptr);
    // Cleared types keep a later call from matching the selection that was dropped.
    EXPECT_EQ(state.src_type, img::img_type{});
    EXPECT_EQ(state.scratch.block(), nullptr);
    EXPECT_NE(state.dispatch_table, nullptr);
    // 8-bit BGR has no row in the unary list: no in-place path.
    owned_image bgr{BGR3, 8, 8, 5};
    auto const bgr_before = bgr.bytes;
    img::img_transform_params params;
    img::transform_param_results results;
    EXPECT_FALSE(img_pipe::transform_pipe(object, bgr.desc, params, results));
    EXPECT_EQ(bgr.bytes, bgr_before);
}

TEST(TransformQueries, CodeListsFollowThePathList)
{
    std::vector<img::fourcc> const expected_y800{
        Y16,  Y800, Y10,  Y10p, Y10P, Y12,  Y12P, Y1DP, Y12p, RGB6, BGR4, BGR3, YUY2, Y412, Y411,
        BA81, GBRG, GRBG, RGGB, BG10, GB10, BA10, RG10, BGAp, GBAp, GRAp, RGAp, BGAP, GBAP, GRAP,
        RGAP, BGCp, GBCp, GRCp, RGCp, BGCP, GBCP, GRCP, RGCP, BGDP, GBDP, GRDP, RGDP, BG12, GB12,
        BA12, RG12, BG16, GB16, BA16, RG16};
    // Vector equality makes the order of the sources part of the check, not just their presence.
    EXPECT_EQ(img_pipe::get_transform_binary_src_fccs(Y800), expected_y800);

    auto const bgr3_sources = img_pipe::get_transform_binary_src_fccs(BGR3);
    // "BGR3" onto itself does run, and get_transform_support_info reports the pair as valid, yet
    // the source list leaves it out.
    EXPECT_EQ(std::count(bgr3_sources.begin(), bgr3_sources.end(), BGR3), 0);

    auto const all_dst = img_pipe::get_transform_binary_dst_fccs(none);
    // Stops the test on a shorter list, since begin() + 4 below would run past its end.
    ASSERT_GE(all_dst.size(), 4u);
    EXPECT_EQ((std::vector<img::fourcc>(all_dst.begin(), all_dst.begin() + 4)),
              (std::vector<img::fourcc>{BGR4, RGB6, Y800, Y16}));
    for (auto code : all_dst)
        EXPECT_EQ(std::count(all_dst.begin(), all_dst.end(), code), 1);

    auto const unary = img_pipe::get_transform_unary_fccs();
    // The sum comes to 46 codes.
    EXPECT_EQ(unary.size(), 4u + 8 * 4 + 2 + 2 + 3 + 3);
}

TEST(TransformQueries, SupportInfo)
{
    EXPECT_TRUE(img_pipe::get_transform_support_info(BGR3, BGR3).valid);
    EXPECT_TRUE(img_pipe::get_transform_support_info(img::to_uint(BGR4), img::to_uint(BGR3)).valid);
    auto const yuv = img_pipe::get_transform_support_info(YUY2, YUY2);
    EXPECT_TRUE(yuv.valid);
    // Flags not listed in the initialiser are false, so exactly groups 2, 3 and 4 are expected
    // here.
    EXPECT_EQ(yuv.param_flags, (std::array<bool, 10>{false, false, true, true, true}));
    auto const mono = img_pipe::get_transform_support_info(BGR3, Y800);
    EXPECT_TRUE(mono.valid);
    EXPECT_EQ(mono.param_flags, (std::array<bool, 10>{false, false, false, true, true, true, true}));
    auto const none_info = img_pipe::get_transform_support_info(BGR3, P180);
    EXPECT_FALSE(none_info.valid);
    EXPECT_EQ(none_info.param_flags, (std::array<bool, 10>{}));
    EXPECT_FALSE(img_pipe::get_transform_unary_support_info(none).valid);
}

} // namespace
