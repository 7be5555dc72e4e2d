// The portable filter kernels on 1920 x 1080 frames, one core, beside memcpy of the same bytes
// and, for sharpness and denoise, beside a 5 x 5 box filter of the same plane. Tonemapping runs
// with fixed factors on tables already built, as it does from the second frame on.

#include "vornix_img_filter/filter/pixelfix/pixelfix.h"
#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise.h"
#include "vornix_img_filter/filter/smooth_2x2/smooth_2x2.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping.h"
#include "vornix_img_filter/transform/polarization/polarization.h"
#include "vornix_img_filter/test_kit/kernel_benchmark_frame.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <vector>

namespace {

using img::fourcc;
using img_filter::bench::frame_pair;

void sharpness_denoise(benchmark::State& state, fourcc code)
{
    frame_pair frame(code, code);
    img_filter::filter::filter_params params;
    // Both settings are nonzero and stay fixed, so a run differs from the next only in the pixel
    // format passed as `code`.
    params.sharpness = 5;
    params.denoise = 10;
    // The kernel is looked up once, ahead of the loop and destination type first, so the lambda
    // below holds nothing but the kernel call.
    auto const kernel = img_filter::filter::sharpness_denoise::get_sharpness_denoise_c(
        img::make_img_type(code, frame.dst.dim), img::make_img_type(code, frame.src.dim));
    img_filter::bench::run_each_iteration(state, frame, [&] { kernel(frame.dst, frame.src, params); });
}

void BM_sharpness_denoise_y800(benchmark::State& state) { sharpness_denoise(state, fourcc::Y800); }
void BM_sharpness_denoise_yu8p(benchmark::State& state) { sharpness_denoise(state, fourcc::YU8p); }

void BM_opencv_blur5x5_y800(benchmark::State& state)
{
    // OpenCV may split a filter over several threads; one thread keeps the blur comparable with
    // the kernels, which run on one core. The setting holds for the whole process, not just this
    // benchmark.
    cv::setNumThreads(1);
    frame_pair frame(fourcc::Y800, fourcc::Y800);
    // A cv::Mat built on a pointer without a step takes the rows as tightly packed, here one byte
    // per pixel, and does not own the memory. `frame` must therefore outlive both headers.
    cv::Mat const src(frame.src.dim.height, frame.src.dim.width, CV_8UC1, frame.src_memory.data());
    cv::Mat dst(frame.dst.dim.height, frame.dst.dim.width, CV_8UC1, frame.dst_memory.data());
    // `dst` already has the size and type of the result, so cv::blur writes into the frame's
    // memory instead of allocating a new matrix.
    img_filter::bench::run_each_iteration(state, frame, [&] { cv::blur(src, dst, {5, 5}); });
}

// memcpy of a frame of `code`'s bytes.
void BM_memcpy(benchmark::State& state, fourcc code)
{
    frame_pair frame(code, code);
    img_filter::bench::run_memcpy_baseline(state, frame);
}

// An in-place kernel over the source frame of `frame`.
void in_place(benchmark::State& state, frame_pair& frame, img_filter::dispatch::filter_kernel kernel,
              img_filter::filter::filter_params const& params)
{
    // Source and destination are the same image: the kernel gets `frame.src` alone and overwrites
    // the pixels it reads.
    img_filter::bench::run_each_iteration(state, frame, [&] { kernel(frame.src, params); });
}

void BM_smooth_2x2_y800(benchmark::State& state)
{
    frame_pair frame(fourcc::Y800, fourcc::Y800);
    // The empty braces make a default filter_params that lives until in_place returns, long enough
    // for the reference the lambda holds.
    in_place(state, frame, img_filter::filter::smooth_2x2::apply_y8_c, {});
}

void BM_pixelfix_y800(benchmark::State& state)
{
    // The kernel returns without touching the image when the scratch block is too small, and the
    // benchmark would then time an early exit. For 1920 x 1080 the block holds the state and 136 x
    // 481 = 65416 cells of four bytes.
    std::vector<std::byte> block(
        img_filter::filter::q417_pixelfix::get_scratch_space_size(img::make_img_type(fourcc::Y800, img_filter::bench::full_hd)));
    frame_pair frame(fourcc::Y800, fourcc::Y800);
    img_filter::filter::filter_params params;
    params.scratch = block;
    in_place(state, frame, img_filter::filter::q417_pixelfix::apply_pixelfix_inplace_c, params);
}

void tonemapping(benchmark::State& state, fourcc code)
{
    namespace tm = img_filter::filter::tonemapping;
    frame_pair frame(code, code);
    if (code == fourcc::BGf0) { // samples within 0..1
        auto* samples = reinterpret_cast<float*>(frame.src_memory.data());
        // Counting modulo 4093 and dividing by 4092 reaches both ends of the range: sample 4092 is
        // 1.0 and sample 4093 starts again at 0.
        for (std::size_t i = 0; i < frame.src_memory.size() / 4; ++i)
            samples[i] = float(i % 4093) / 4092.f;
    }
    tm::tonemapping_factors factors;
    factors.intensity = 0.5f;
    factors.global_brightness = 0.3f;
    factors.mean = 0.4f;
    factors.power = 0.6f;
    factors.scale = 1.2f;
    // The context is created once, outside the timed lambda, so whatever the kernel keeps in it
    // carries over from one iteration to the next.
    auto context = std::make_unique<tm::detail::alg_context>();
    std::vector<std::byte> scratch(tm::get_scratch_space_size(frame.src));
    img_filter::filter::filter_params params;
    // `params` refers to the factors and the context by pointer, so these locals must stay alive
    // until in_place returns.
    params.tonemapping_factors = &factors;
    params.tonemapping_context = context.get();
    params.scratch = scratch;
    in_place(state, frame, tm::get_transform_function_c(img::make_img_type(code, frame.src.dim)), params);
}

void BM_tonemapping_y800(benchmark::State& state) { tonemapping(state, fourcc::Y800); }
void BM_tonemapping_ba81(benchmark::State& state) { tonemapping(state, fourcc::BA81); }
void BM_tonemapping_bg16(benchmark::State& state) { tonemapping(state, fourcc::BG16); }
void BM_tonemapping_bgf0(benchmark::State& state) { tonemapping(state, fourcc::BGf0); }

void BM_polarization_p180_to_adi1(benchmark::State& state)
{
    frame_pair frame(fourcc::ADI1, fourcc::P180, {img_filter::bench::full_hd.width / 2, img_filter::bench::full_hd.height / 2});
    // The size given to `frame` is that of the result, 960 x 540. The kernel reads a full-size
    // image, which comes from this second pair.
    frame_pair source(fourcc::P180, fourcc::P180);
    // Only the descriptor is replaced; the pixels still belong to `source`, which must outlive the
    // run. This must come before the kernel lookup, which reads `frame.src.dim`.
    frame.src = source.src;
    img_filter::bench::run_kernel(state, img_filter::transform::polarization::get_transform_func_c(
                                             img::make_img_type(fourcc::ADI1, frame.dst.dim),
                                             img::make_img_type(fourcc::P180, frame.src.dim)),
                                  frame);
}

// The bytes of an "ADI1" frame of half the size: a quarter of the pixels, four bytes each.
void BM_memcpy_adi1(benchmark::State& state)
{
    // 960 x 540 pixels of four bytes are 2,073,600 bytes, as many as a 1920 x 1080 frame of one
    // byte per pixel.
    frame_pair frame(fourcc::ADI1, fourcc::ADI1, {img_filter::bench::full_hd.width / 2, img_filter::bench::full_hd.height / 2});
    img_filter::bench::run_memcpy_baseline(state, frame);
}

} // namespace

// Benchmarks run in the order of registration, so a memcpy line in the report follows the kernels
// it is to be compared with.
BENCHMARK(BM_sharpness_denoise_y800);
BENCHMARK(BM_opencv_blur5x5_y800);
BENCHMARK_CAPTURE(BM_memcpy, Y800, fourcc::Y800);
BENCHMARK(BM_sharpness_denoise_yu8p);
BENCHMARK_CAPTURE(BM_memcpy, YU8p, fourcc::YU8p);
BENCHMARK(BM_smooth_2x2_y800);
BENCHMARK(BM_pixelfix_y800);
BENCHMARK(BM_tonemapping_y800);
BENCHMARK(BM_tonemapping_ba81);
BENCHMARK(BM_tonemapping_bg16);
BENCHMARK_CAPTURE(BM_memcpy, BG16, fourcc::BG16);
BENCHMARK(BM_tonemapping_bgf0);
BENCHMARK_CAPTURE(BM_memcpy, BGf0, fourcc::BGf0);
BENCHMARK(BM_polarization_p180_to_adi1);
BENCHMARK(BM_memcpy_adi1);
BENCHMARK_MAIN();
