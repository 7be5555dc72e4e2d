// The frame path of the Bayer, mono and packed YUV buffers: 1920 x 1080 "BGR3" frames encoded on
// one thread, beside memcpy of the source frame's bytes and OpenCV's BGR-to-grey conversion of the
// same frame.

#include "vornix_img_filter/test_kit/kernel_benchmark_frame.h"
#include "vornix_img_filter/transform/rgb/encoders.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using img::fourcc;
using img_filter::bench::frame_pair;

// The kernel the portable set runs for a frame.
img_filter::dispatch::binary_kernel portable_kernel(frame_pair const& frame)
{
    namespace t = img_filter::transform;
    return img_filter::bench::find_kernel({t::get_BGR_to_by8_c(), t::get_BGR_to_byXX_c(), t::get_BGR_to_MONO8_c(),
                                           t::get_BGR_to_MONOXX_c(), t::get_BGR_to_YUVXX_c()},
                                          frame);
}

// memcpy of the source frame's bytes: a "BGR3" frame copied.
void BM_memcpy_source_frame(benchmark::State& state)
{
    frame_pair frame(fourcc::BGR3, fourcc::BGR3);
    img_filter::bench::run_memcpy_baseline(state, frame);
}

void BM_from_BGR3(benchmark::State& state, fourcc dst)
{
    frame_pair frame(dst, fourcc::BGR3);
    img_filter::bench::run_kernel(state, portable_kernel(frame), frame);
}

void BM_OpenCV_BGR2GRAY(benchmark::State& state)
{
    cv::setNumThreads(1);
    frame_pair frame(fourcc::Y800, fourcc::BGR3);
    cv::Mat const src(frame.src.dim.height, frame.src.dim.width, CV_8UC3, frame.src_memory.data());
    cv::Mat dst(frame.dst.dim.height, frame.dst.dim.width, CV_8UC1, frame.dst_memory.data());
    img_filter::bench::run_each_iteration(state, frame, [&] { cv::cvtColor(src, dst, cv::COLOR_BGR2GRAY); });
}

BENCHMARK(BM_memcpy_source_frame);
BENCHMARK_CAPTURE(BM_from_BGR3, Bayer8_RGGB, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_from_BGR3, Bayer10p_RGAp, fourcc::RGAp);
BENCHMARK_CAPTURE(BM_from_BGR3, Bayer12p_RGCp, fourcc::RGCp);
BENCHMARK_CAPTURE(BM_from_BGR3, Bayer12Packed_RGCP, fourcc::RGCP);
BENCHMARK_CAPTURE(BM_from_BGR3, Bayer16_RG16, fourcc::RG16);
BENCHMARK_CAPTURE(BM_from_BGR3, Mono8_Y800, fourcc::Y800);
BENCHMARK(BM_OpenCV_BGR2GRAY);
BENCHMARK_CAPTURE(BM_from_BGR3, Mono10p_Y10p, fourcc::Y10p);
BENCHMARK_CAPTURE(BM_from_BGR3, Mono12p_Y12p, fourcc::Y12p);
BENCHMARK_CAPTURE(BM_from_BGR3, Mono12Packed_Y12P, fourcc::Y12P);
BENCHMARK_CAPTURE(BM_from_BGR3, Mono16_Y16, fourcc::Y16);
BENCHMARK_CAPTURE(BM_from_BGR3, YUY2, fourcc::YUY2);
BENCHMARK_CAPTURE(BM_from_BGR3, Y411, fourcc::Y411);
BENCHMARK_CAPTURE(BM_from_BGR3, Y412, fourcc::Y412);

} // namespace

BENCHMARK_MAIN();
