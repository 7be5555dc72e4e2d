// The portable filter kernels on 1920 x 1080 frames, one core, beside memcpy of the same bytes
// and, for sharpness and denoise, beside a 5 x 5 box filter of the same plane.

#include "vornix_img_filter/filter/pixelfix/pixelfix.h"
#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise.h"
#include "vornix_img_filter/filter/smooth_2x2/smooth_2x2.h"
#include "vornix_img_filter/test_kit/kernel_benchmark_frame.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

using img::fourcc;
using img_filter::bench::frame_pair;

void sharpness_denoise(benchmark::State& state, fourcc code)
{
    frame_pair frame(code, code);
    img_filter::filter::filter_params params;
    params.sharpness = 5;
    params.denoise = 10;
    auto const kernel = img_filter::filter::sharpness_denoise::get_sharpness_denoise_c(
        img::make_img_type(code, frame.dst.dim), img::make_img_type(code, frame.src.dim));
    for (auto _ : state) {
        kernel(frame.dst, frame.src, params);
        benchmark::DoNotOptimize(frame.dst_memory.data());
        benchmark::ClobberMemory();
    }
    img_filter::bench::set_counters(state, frame);
}

void BM_sharpness_denoise_y800(benchmark::State& state) { sharpness_denoise(state, fourcc::Y800); }
void BM_sharpness_denoise_yu8p(benchmark::State& state) { sharpness_denoise(state, fourcc::YU8p); }

void BM_opencv_blur5x5_y800(benchmark::State& state)
{
    cv::setNumThreads(1);
    frame_pair frame(fourcc::Y800, fourcc::Y800);
    cv::Mat const src(frame.src.dim.height, frame.src.dim.width, CV_8UC1, frame.src_memory.data());
    cv::Mat dst(frame.dst.dim.height, frame.dst.dim.width, CV_8UC1, frame.dst_memory.data());
    for (auto _ : state) {
        cv::blur(src, dst, {5, 5});
        benchmark::DoNotOptimize(frame.dst_memory.data());
        benchmark::ClobberMemory();
    }
    img_filter::bench::set_counters(state, frame);
}

void BM_memcpy_y800(benchmark::State& state)
{
    frame_pair frame(fourcc::Y800, fourcc::Y800);
    img_filter::bench::run_memcpy_baseline(state, frame);
}

void BM_memcpy_yu8p(benchmark::State& state)
{
    frame_pair frame(fourcc::YU8p, fourcc::YU8p);
    img_filter::bench::run_memcpy_baseline(state, frame);
}

void in_place(benchmark::State& state, fourcc code, img_filter::dispatch::filter_kernel kernel,
              std::vector<std::byte>* block)
{
    frame_pair frame(code, code);
    img_filter::filter::filter_params params;
    if (block != nullptr)
        params.scratch = *block;
    for (auto _ : state) {
        kernel(frame.src, params);
        benchmark::DoNotOptimize(frame.src_memory.data());
        benchmark::ClobberMemory();
    }
    img_filter::bench::set_counters(state, frame);
}

void BM_smooth_2x2_y800(benchmark::State& state)
{
    in_place(state, fourcc::Y800, img_filter::filter::smooth_2x2::apply_y8_c, nullptr);
}

void BM_pixelfix_y800(benchmark::State& state)
{
    std::vector<std::byte> block(
        img_filter::filter::q417_pixelfix::get_scratch_space_size(img::make_img_type(fourcc::Y800, img_filter::bench::full_hd)));
    in_place(state, fourcc::Y800, img_filter::filter::q417_pixelfix::apply_pixelfix_inplace_c, &block);
}

} // namespace

BENCHMARK(BM_sharpness_denoise_y800);
BENCHMARK(BM_opencv_blur5x5_y800);
BENCHMARK(BM_memcpy_y800);
BENCHMARK(BM_sharpness_denoise_yu8p);
BENCHMARK(BM_memcpy_yu8p);
BENCHMARK(BM_smooth_2x2_y800);
BENCHMARK(BM_pixelfix_y800);
BENCHMARK_MAIN();
