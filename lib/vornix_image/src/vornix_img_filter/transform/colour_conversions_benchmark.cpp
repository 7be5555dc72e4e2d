// The frame path of "BGR4" and "RGB6" buffers: 1920 x 1080 "BGR3" frames converted on one thread,
// beside memcpy of the destination frame's bytes and OpenCV's cvtColor of the same bytes.

#include "vornix_img_filter/test_kit/kernel_benchmark_frame.h"
#include "vornix_img_filter/transform/rgb/bgr_to_bgr.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using img::fourcc;
using img_filter::bench::frame_pair;

img_filter::dispatch::binary_kernel portable_kernel(frame_pair const& frame)
{
    auto const d = img::make_img_type(frame.dst.fourcc, frame.dst.dim);
    auto const s = img::make_img_type(frame.src.fourcc, frame.src.dim);
    return img_filter::dispatch::find_kernel(img_filter::transform::get_BGRXX_to_BGRXX_c(), d, s);
}

void BM_memcpy_BGR4_frame(benchmark::State& state)
{
    frame_pair frame(fourcc::BGR4, fourcc::BGR3);
    img_filter::bench::run_memcpy_baseline(state, frame);
}

void BM_BGR4_from_BGR3(benchmark::State& state)
{
    frame_pair frame(fourcc::BGR4, fourcc::BGR3);
    img_filter::bench::run_kernel(state, portable_kernel(frame), frame);
}

void BM_OpenCV_BGR2BGRA(benchmark::State& state)
{
    cv::setNumThreads(1);
    frame_pair frame(fourcc::BGR4, fourcc::BGR3);
    cv::Mat const src(frame.src.dim.height, frame.src.dim.width, CV_8UC3, frame.src_memory.data());
    cv::Mat dst(frame.dst.dim.height, frame.dst.dim.width, CV_8UC4, frame.dst_memory.data());
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_BGR2BGRA);
        benchmark::DoNotOptimize(frame.dst_memory.data());
        benchmark::ClobberMemory();
    }
    img_filter::bench::set_counters(state, frame);
}

void BM_memcpy_RGB6_frame(benchmark::State& state)
{
    frame_pair frame(fourcc::RGB6, fourcc::BGR3);
    img_filter::bench::run_memcpy_baseline(state, frame);
}

void BM_RGB6_from_BGR3(benchmark::State& state)
{
    frame_pair frame(fourcc::RGB6, fourcc::BGR3);
    img_filter::bench::run_kernel(state, portable_kernel(frame), frame);
}

BENCHMARK(BM_memcpy_BGR4_frame);
BENCHMARK(BM_BGR4_from_BGR3);
BENCHMARK(BM_OpenCV_BGR2BGRA);
BENCHMARK(BM_memcpy_RGB6_frame);
BENCHMARK(BM_RGB6_from_BGR3);

} // namespace

BENCHMARK_MAIN();
