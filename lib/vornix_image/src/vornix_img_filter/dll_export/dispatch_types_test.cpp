/*
 * Tests the two halves of kernel lookup: how find_kernel chooses an entry of a table by codes,
 * size and steps, and whether the kernel set getters hand out one stable record. The matching
 * tests use small tables with stub kernels and compare the returned pointers. The record test
 * calls both getters from several threads at once and compares the copies member by member.
 */
#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_filter/dll_export/kernel_sets.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace {

using img_filter::dispatch::binary_function_info;
using img_filter::dispatch::find_kernel;
using img_filter::dispatch::func_list;

// The stubs are not called; their addresses tell which entry find_kernel chose.
void kernel_a(img::img_descriptor, img::img_descriptor) {}
void kernel_b(img::img_descriptor, img::img_descriptor) {}

img::img_type type_of(img::fourcc code, int w, int h) { return img::make_img_type(code, {w, h}); }

TEST(KernelTableMatching, SizesCodesMinimumsAndMultiples)
{
    using enum img::fourcc;
    // NEON-like entry first (minimum width 8, width step 2), then a catch-all.
    std::array<binary_function_info, 3> const table{{
        {Y800, BGR3, 8, 4, 2, 2, &kernel_a},
        {Y800, BGR3, 1, 1, 1, 1, nullptr}, // no kernel: never matches
        {Y800, BGR3, 1, 1, 1, 1, &kernel_b},
    }};
    struct row {
        img::img_type dst, src;
        img_filter::dispatch::binary_kernel expected;
    };
    // For 8 x 4 the first entry fits, since 8 >= 8, 4 >= 4 and both are even. For 6 x 4 it fails
    // on 6 < 8, the second entry is passed over for its null kernel, and the third answers with
    // kernel_b.
    row const rows[] = {
        {type_of(Y800, 8, 4), type_of(BGR3, 8, 4), &kernel_a},
        {type_of(Y800, 6, 4), type_of(BGR3, 6, 4), &kernel_b},   // below the minimum width
        {type_of(Y800, 9, 4), type_of(BGR3, 9, 4), &kernel_b},   // not a multiple of 2
        {type_of(Y800, 8, 5), type_of(BGR3, 8, 5), &kernel_b},   // height not a multiple of 2
        {type_of(Y800, 8, 2), type_of(BGR3, 8, 2), &kernel_b},   // below the minimum height
        {type_of(Y800, 8, 4), type_of(BGR3, 8, 6), nullptr},     // sizes differ
        {type_of(Y16, 8, 4), type_of(BGR3, 8, 4), nullptr},      // other destination
        {type_of(Y800, 8, 4), type_of(BGR4, 8, 4), nullptr},     // other source
    };
    for (auto const& r : rows)
        EXPECT_EQ(find_kernel(std::span{table}, r.dst, r.src), r.expected)
            << r.dst.dim.width << "x" << r.dst.dim.height << " from " << r.src.dim.width << "x" << r.src.dim.height;
}

TEST(KernelTableMatching, StepZeroAdmitsOnlySizeZero)
{
    using enum img::fourcc;
    // Minimums of 0 let any size through, which leaves the step to decide: 0 x 0 matches, while a
    // 4 on either side fails because a step of 0 requires the value 0.
    std::array<binary_function_info, 1> const table{{{Y800, Y800, 0, 0, 0, 0, &kernel_a}}};
    EXPECT_EQ(find_kernel(std::span{table}, type_of(Y800, 0, 0), type_of(Y800, 0, 0)), &kernel_a);
    EXPECT_EQ(find_kernel(std::span{table}, type_of(Y800, 4, 0), type_of(Y800, 4, 0)), nullptr);
    EXPECT_EQ(find_kernel(std::span{table}, type_of(Y800, 0, 4), type_of(Y800, 0, 4)), nullptr);
    // With a step of -2 the width 4 is refused although 4 % -2 is 0, because the remainder is
    // computed for positive steps alone. The height step of 1 accepts 4, so the width is what
    // rejects.
    std::array<binary_function_info, 1> const negative{{{Y800, Y800, 0, 0, -2, 1, &kernel_a}}};
    EXPECT_EQ(find_kernel(std::span{negative}, type_of(Y800, 4, 4), type_of(Y800, 4, 4)), nullptr);
}

// The list words are compared by address, not by content, so two records are equal when they point
// at the same arrays. A member added to func_list has to be added here too, or a difference in it
// goes unnoticed.
bool same_record(func_list const& a, func_list const& b)
{
    return a.cpu_mask == b.cpu_mask && a.get_by_matrix == b.get_by_matrix && a.get_by_edge == b.get_by_edge &&
           a.get_sharpness_denoise == b.get_sharpness_denoise && a.get_tonemapping == b.get_tonemapping &&
           a.get_whitebalance == b.get_whitebalance && a.get_y_params == b.get_y_params &&
           a.get_uv_params == b.get_uv_params && a.pixelfix == b.pixelfix && a.smooth_2x2 == b.smooth_2x2 &&
           a.get_pol_visualization == b.get_pol_visualization && a.get_pol_accumulation == b.get_pol_accumulation &&
           a.get_pwl_float_to_8 == b.get_pwl_float_to_8 && a.image_transform_getters == b.image_transform_getters &&
           a.image_transform_getter_count == b.image_transform_getter_count &&
           a.param_transform_getters == b.param_transform_getters &&
           a.param_transform_getter_count == b.param_transform_getter_count &&
           a.binary_info_getters == b.binary_info_getters && a.binary_info_getter_count == b.binary_info_getter_count;
}

TEST(KernelSets, MasksAndIdenticalRecordsFromConcurrentFirstCalls)
{
    // The vectors have their full size before the threads start, and each thread writes its own
    // index, so no lock is needed.
    std::vector<func_list> c(8), neon(8);
    {
        // Leaving this block destroys the jthreads, which joins them; the reads below depend on
        // that.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                c[i] = img_filter::dll_export::c::c_get_func_list();
                neon[i] = img_filter::dll_export::neon::neon_get_func_list();
            });
    }
    EXPECT_EQ(c[0].cpu_mask, 1u);
    EXPECT_EQ(neon[0].cpu_mask, 8u);
    for (int i = 1; i < 8; ++i) {
        EXPECT_TRUE(same_record(c[0], c[i]));
        EXPECT_TRUE(same_record(neon[0], neon[i]));
    }
#if !defined(QV9_HAVE_NEON)
    // The members not named in the initialiser take their defaults, so this is a record with the
    // mask 8, null words and empty lists.
    EXPECT_TRUE(same_record(neon[0], func_list{.cpu_mask = 8}));
#endif
}

} // namespace
