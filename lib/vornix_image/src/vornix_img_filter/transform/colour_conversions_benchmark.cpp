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
    return img_filter::bench::find_kernel({img_filter::transform::get_BGRXX_to_BGRXX_c()}, frame);
}

// memcpy of the bytes of a frame of the destination format.
void BM_memcpy_frame(benchmark::State& state, fourcc dst)
{
    frame_pair frame(dst, fourcc::BGR3);
    img_filter::bench::run_memcpy_baseline(state, frame);
}

void BM_portable_from_BGR3(benchmark::State& state, fourcc dst)
{
    frame_pair frame(dst, fourcc::BGR3);
    img_filter::bench::run_kernel(state, portable_kernel(frame), frame);
}

void BM_OpenCV_BGR2BGRA(benchmark::State& state)
{
    cv::setNumThreads(1);
    frame_pair frame(fourcc::BGR4, fourcc::BGR3);
    cv::Mat const src(frame.src.dim.height, frame.src.dim.width, CV_8UC3, frame.src_memory.data());
    cv::Mat dst(frame.dst.dim.height, frame.dst.dim.width, CV_8UC4, frame.dst_memory.data());
    img_filter::bench::run_each_iteration(state, frame, [&] { cv::cvtColor(src, dst, cv::COLOR_BGR2BGRA); });
}

BENCHMARK_CAPTURE(BM_memcpy_frame, BGR4, fourcc::BGR4);
BENCHMARK_CAPTURE(BM_portable_from_BGR3, BGR4, fourcc::BGR4);
BENCHMARK(BM_OpenCV_BGR2BGRA);
BENCHMARK_CAPTURE(BM_memcpy_frame, RGB6, fourcc::RGB6);
BENCHMARK_CAPTURE(BM_portable_from_BGR3, RGB6, fourcc::RGB6);

} // namespace

BENCHMARK_MAIN();
