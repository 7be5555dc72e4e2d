// Raw depth conversions, white balance, the lookup table and PWL decoding on 1920 x 1080 frames,
// one thread, beside memcpy of a 16-bit and an 8-bit frame (the larger image of each conversion is
// one of these or smaller). The NEON set on aarch64, the portable set elsewhere.

#include "vornix_img_filter/filter/lut/lut.h"
#include "vornix_img_filter/filter/whitebalance/whitebalance.h"
#include "vornix_img_filter/test_kit/kernel_benchmark_frame.h"
#include "vornix_img_filter/transform/pwl/pwl.h"
#include "vornix_img_filter/transform/pwl/pwl_map.h"
#include "vornix_img_filter/transform/raw/raw_depth.h"

#include <memory>

namespace {

using img::fourcc;
using img_filter::bench::frame_pair;
namespace tr = img_filter::transform;

#if defined(__aarch64__) && defined(QV9_HAVE_NEON)
// True only when both macros hold, so a 32-bit ARM build with NEON headers still compiles the NEON
// lookup in depth_kernel but takes the portable one at run time.
constexpr bool use_neon = true;
#else
constexpr bool use_neon = false;
#endif

// Looks first in the tables of 8/16-bit partner pairs, then asks the 10/12-bit getter for the
// destination's depth. The result is null when the last getter refuses the pair.
img_filter::dispatch::binary_kernel depth_kernel(frame_pair const& frame)
{
    auto const d = img::make_img_type(frame.dst.fourcc, frame.dst.dim);
    auto const s = img::make_img_type(frame.src.fourcc, frame.src.dim);
    // Any destination outside the 16-bit family goes to the 8-bit getter, which itself refuses
    // codes that are not 8-bit raw.
    bool const to16 = tr::raw_depth::is_raw16_destination(d.fourcc);
#if defined(QV9_HAVE_NEON)
    if (use_neon) {
        for (auto const table : {tr::get_transform_fcc8_to_fcc16_neon(), tr::get_transform_fcc16_to_fcc8_neon()})
            if (auto const k = img_filter::dispatch::find_kernel(table, d, s))
                return k;
        return to16 ? tr::fcc1x_packed::get_transform_fcc10or12_packed_to_fcc16_neon_v0(d, s)
                    : tr::fcc1x_packed::get_transform_fcc10or12_packed_to_fcc8_neon_v0(d, s);
    }
#endif
    // A pair can match in one table only, as the first has 16-bit destinations and the second
    // 8-bit ones: Y800 to Y16 is found in the first, Y16 to Y800 in the second. A Y10 source is in
    // neither and falls through.
    for (auto const table : {tr::get_transform_fcc8_to_fcc16_c(), tr::get_transform_fcc16_to_fcc8_c()})
        if (auto const k = img_filter::dispatch::find_kernel(table, d, s))
            return k;
    // The getter needs a width of whole groups; 1920 divides by the group sizes 1, 2 and 4, so
    // every packing passes.
    return to16 ? tr::fcc1x_packed::get_transform_fcc10or12_packed_to_fcc16_c(d, s)
                : tr::fcc1x_packed::get_transform_fcc10or12_packed_to_fcc8_c(d, s);
}

// One code for both images makes them equal in size: 1920 x 1080 x 2 = 4,147,200 bytes for Y16 and
// half of that for Y800. A Y10P source, at 5 bytes per 4 pixels, has 2,592,000 bytes and lies
// between the two.
void BM_memcpy(benchmark::State& state, fourcc code)
{
    frame_pair frame(code, code);
    img_filter::bench::run_memcpy_baseline(state, frame);
}

// The kernel is looked up once, before the run starts, so the table search is not part of the
// conversion itself.
void BM_depth(benchmark::State& state, fourcc dst, fourcc src)
{
    frame_pair frame(dst, src);
    img_filter::bench::run_kernel(state, depth_kernel(frame), frame);
}

void BM_whitebalance(benchmark::State& state, fourcc code)
{
    frame_pair frame(code, code);
    auto const type = img::make_img_type(code, frame.dst.dim);
    auto const kernel = use_neon ? img_filter::filter::whitebalance::get_apply_img_neon(type)
                                 : img_filter::filter::whitebalance::get_apply_img_c(type);
    img_filter::filter::filter_params params;
    params.whitebalance.enabled = true;
    params.whitebalance.gains = {1.5f, 1.f, 1.25f, 1.f};
    // The kernel gets no source: it balances frame.dst in place.
    img_filter::bench::run_each_iteration(state, frame, [&] { kernel(frame.dst, params); });
}

void BM_apply_lut(benchmark::State& state, fourcc code)
{
    frame_pair frame(code, code);
    auto lut = std::make_unique<img::single_channel_lut>();
    // Both tables are filled with an inversion (0 becomes 255, 255 becomes 0), so one function
    // serves the 8-bit and the 16-bit code.
    for (int i = 0; i < 256; ++i)
        lut->lut8[std::size_t(i)] = std::uint8_t(255 - i);
    // The counter has to be wider than 16 bits, or it would wrap before reaching 65536 and the
    // loop would not end.
    for (int i = 0; i < 65536; ++i)
        lut->lut16[std::size_t(i)] = std::uint16_t(65535 - i);
    img_filter::bench::run_each_iteration(state, frame, [&] { img_filter::lut::apply_lut(frame.dst, *lut); });
}

void BM_PWL2_to_RGGB(benchmark::State& state)
{
    frame_pair frame(fourcc::RGGB, fourcc::PWL2);
    auto map = std::make_unique<tr::pwl12_to_fcc8_wb_map_data>();
    img::whitebalance_params wb;
    wb.enabled = true;
    wb.gains = {1.5f, 1.f, 1.25f, 1.f};
    // The gains are worked into the map here, before the run; the kernel receives them through the
    // map.
    tr::pwl::update_pwl12_to_fcc8_wb_map_data(*map, {0.f}, wb);
    tr::transform_params params;
    // A plain pointer: map keeps ownership and has to outlive the run.
    params.pwl_map = map.get();
    // This getter is the portable one whatever use_neon says.
    auto const kernel = tr::pwl::get_transform_pwl12_to_fcc8_c(img::make_img_type(fourcc::RGGB, frame.dst.dim),
                                                               img::make_img_type(fourcc::PWL2, frame.src.dim));
    img_filter::bench::run_each_iteration(state, frame, [&] { kernel(frame.dst, frame.src, params); });
}

BENCHMARK_CAPTURE(BM_memcpy, frame16, fourcc::Y16);
BENCHMARK_CAPTURE(BM_memcpy, frame8, fourcc::Y800);
// Arguments follow BM_depth, destination first, while the case names read source to destination.
BENCHMARK_CAPTURE(BM_depth, Y10_to_16, fourcc::Y16, fourcc::Y10);
BENCHMARK_CAPTURE(BM_depth, Y10P_to_16, fourcc::Y16, fourcc::Y10P);
BENCHMARK_CAPTURE(BM_depth, Y10p_to_16, fourcc::Y16, fourcc::Y10p);
BENCHMARK_CAPTURE(BM_depth, Y12_to_16, fourcc::Y16, fourcc::Y12);
BENCHMARK_CAPTURE(BM_depth, Y1DP_to_16, fourcc::Y16, fourcc::Y1DP);
BENCHMARK_CAPTURE(BM_depth, Y12P_to_16, fourcc::Y16, fourcc::Y12P);
BENCHMARK_CAPTURE(BM_depth, Y12p_to_16, fourcc::Y16, fourcc::Y12p);
BENCHMARK_CAPTURE(BM_depth, Y10_to_8, fourcc::Y800, fourcc::Y10);
BENCHMARK_CAPTURE(BM_depth, Y10P_to_8, fourcc::Y800, fourcc::Y10P);
BENCHMARK_CAPTURE(BM_depth, Y10p_to_8, fourcc::Y800, fourcc::Y10p);
BENCHMARK_CAPTURE(BM_depth, Y12_to_8, fourcc::Y800, fourcc::Y12);
BENCHMARK_CAPTURE(BM_depth, Y1DP_to_8, fourcc::Y800, fourcc::Y1DP);
BENCHMARK_CAPTURE(BM_depth, Y12P_to_8, fourcc::Y800, fourcc::Y12P);
BENCHMARK_CAPTURE(BM_depth, Y12p_to_8, fourcc::Y800, fourcc::Y12p);
BENCHMARK_CAPTURE(BM_depth, Y16_to_8, fourcc::Y800, fourcc::Y16);
BENCHMARK_CAPTURE(BM_depth, Y800_to_16, fourcc::Y16, fourcc::Y800);
BENCHMARK_CAPTURE(BM_whitebalance, 8bit, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_whitebalance, 16bit, fourcc::RG16);
BENCHMARK_CAPTURE(BM_whitebalance, float, fourcc::RGf0);
BENCHMARK_CAPTURE(BM_apply_lut, Y800, fourcc::Y800);
BENCHMARK_CAPTURE(BM_apply_lut, Y16, fourcc::Y16);
BENCHMARK(BM_PWL2_to_RGGB);

} // namespace

// Stands outside the unnamed namespace because it defines main, which must be global.
BENCHMARK_MAIN();
