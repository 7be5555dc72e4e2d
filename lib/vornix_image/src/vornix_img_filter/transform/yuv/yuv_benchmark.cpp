// YUV decoders at 1920 x 1080 on one thread: "YUY2", "UYVY" and "I420" into "BGR3" and "BGR4"
// beside OpenCV's cvtColor of the same pair (its coefficients differ; only the speed compares) and
// memcpy of the destination's bytes; and three repacking or 16-bit conversions beside memcpy.

#include "vornix_img_filter/test_kit/kernel_benchmark_frame.h"
#include "vornix_img_filter/transform/yuv/yuv.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

using img::fourcc;
using img_filter::bench::frame_pair;
using img_filter::dispatch::binary_table;
namespace yuv = img_filter::transform::yuv;

// Times YUV conversions on whole frames, one benchmark per kernel family and format pair. Each
// benchmark builds its own frame pair, looks up the kernel for that pair in the portable or the
// NEON tables, and hands both to the shared runner. The macros register the same pair under one
// name for each family, so the results line up with the memcpy baseline and, for the decoders,
// with OpenCV.
std::vector<binary_table> portable_tables()
{
    return {yuv::get_YUV422_to_BGR_c(), yuv::get_YUV420_planar_to_BGR_c(), yuv::get_YUV422_YUYV_to_YUV420_planar_c(),
            yuv::get_YUV422_YUYV_to_YUV8p_c(), yuv::get_YUV16p_to_BGR_c()};
}

void BM_memcpy_frame(benchmark::State& state, fourcc dst, fourcc src)
{
    frame_pair frame(dst, src);
    img_filter::bench::run_memcpy_baseline(state, frame);
}

void BM_portable(benchmark::State& state, fourcc dst, fourcc src)
{
    frame_pair frame(dst, src);
    // The lookup is an argument of the runner, so it happens once before the runner starts and not
    // in each iteration.
    img_filter::bench::run_kernel(state, img_filter::bench::find_kernel(portable_tables(), frame), frame);
}

#if defined(QV9_HAVE_NEON) && !defined(QV9_NEON_VIA_SIMDE)
// Left out when NEON is provided through SIMDe, where the figures would describe the emulation and
// not NEON hardware.
std::vector<binary_table> neon_tables()
{
    return {yuv::get_YUV422_to_BGR_neon(), yuv::get_YUV420_planar_to_BGR_neon(),
            yuv::get_YUV422_YUYV_to_YUV420_planar_neon(), yuv::get_YUV422_YUYV_to_YUV8p_neon(),
            yuv::get_YUV16p_to_BGR_neon()};
}

void BM_neon(benchmark::State& state, fourcc dst, fourcc src)
{
    frame_pair frame(dst, src);
    img_filter::bench::run_kernel(state, img_filter::bench::find_kernel(neon_tables(), frame), frame);
}
#define QV9_YUV_NEON_BENCHMARK(name, dst, src) BENCHMARK_CAPTURE(BM_neon, name, dst, src)
#else
// Expands to nothing, so the registration macros below need no condition of their own.
#define QV9_YUV_NEON_BENCHMARK(name, dst, src)
#endif

// OpenCV's cvtColor from the frame's source bytes ("I420" as one block of 1.5 x height rows).
void BM_OpenCV(benchmark::State& state, fourcc dst, fourcc src, int code)
{
    // cvtColor may split its work over threads, while the kernels are called on one; a single
    // thread keeps the comparison even.
    cv::setNumThreads(1);
    frame_pair frame(dst, src);
    int const w = frame.src.dim.width, h = frame.src.dim.height;
    // The matrices wrap the frame's memory without copying and assume rows without padding. For
    // "I420" the chroma planes must follow the luma directly: 1080 luma rows make 1080 x 3 / 2 =
    // 1620 matrix rows.
    cv::Mat const in = src == fourcc::I420 ? cv::Mat(h * 3 / 2, w, CV_8UC1, frame.src_memory.data())
                                           : cv::Mat(h, w, CV_8UC2, frame.src_memory.data());
    // Size and type must match what the conversion code produces. OpenCV then keeps this buffer;
    // otherwise it would allocate a new one and time writes to other memory.
    cv::Mat out(h, w, dst == fourcc::BGR3 ? CV_8UC3 : CV_8UC4, frame.dst_memory.data());
    img_filter::bench::run_each_iteration(state, frame, [&] { cv::cvtColor(in, out, code); });
}

// The last registration has no semicolon, because the line that uses the macro supplies it.
#define QV9_YUV_DECODER_BENCHMARKS(name, dst, src, cv_code)                                          \
    BENCHMARK_CAPTURE(BM_memcpy_frame, name, dst, src);                                             \
    BENCHMARK_CAPTURE(BM_portable, name, dst, src);                                                 \
    QV9_YUV_NEON_BENCHMARK(name, dst, src);                                                         \
    BENCHMARK_CAPTURE(BM_OpenCV, name, dst, src, cv_code)

QV9_YUV_DECODER_BENCHMARKS(YUY2_to_BGR3, fourcc::BGR3, fourcc::YUY2, cv::COLOR_YUV2BGR_YUY2);
QV9_YUV_DECODER_BENCHMARKS(YUY2_to_BGR4, fourcc::BGR4, fourcc::YUY2, cv::COLOR_YUV2BGRA_YUY2);
QV9_YUV_DECODER_BENCHMARKS(UYVY_to_BGR3, fourcc::BGR3, fourcc::UYVY, cv::COLOR_YUV2BGR_UYVY);
QV9_YUV_DECODER_BENCHMARKS(UYVY_to_BGR4, fourcc::BGR4, fourcc::UYVY, cv::COLOR_YUV2BGRA_UYVY);
QV9_YUV_DECODER_BENCHMARKS(I420_to_BGR3, fourcc::BGR3, fourcc::I420, cv::COLOR_YUV2BGR_I420);
QV9_YUV_DECODER_BENCHMARKS(I420_to_BGR4, fourcc::BGR4, fourcc::I420, cv::COLOR_YUV2BGRA_I420);

#define QV9_YUV_REPACK_BENCHMARKS(name, dst, src)                                                    \
    BENCHMARK_CAPTURE(BM_memcpy_frame, name, dst, src);                                             \
    BENCHMARK_CAPTURE(BM_portable, name, dst, src);                                                 \
    QV9_YUV_NEON_BENCHMARK(name, dst, src)

QV9_YUV_REPACK_BENCHMARKS(YUY2_to_I420, fourcc::I420, fourcc::YUY2);
QV9_YUV_REPACK_BENCHMARKS(YU8p_to_YUY2, fourcc::YUY2, fourcc::YU8p);
QV9_YUV_REPACK_BENCHMARKS(YUGp_to_RGB6, fourcc::RGB6, fourcc::YUGp);

} // namespace

BENCHMARK_MAIN();
