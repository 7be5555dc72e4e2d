// Bayer demosaic kernels (portable; NEON too on aarch64) at 1920 x 1080 on one core beside
// OpenCV's bilinear and edge-aware demosaic of the same mosaic and memcpy of the destination's
// bytes. Before the timings the closed-loop PSNRs of a synthetic scene are printed beside OpenCV's.

#include "vornix_img_filter/test_kit/kernel_benchmark_frame.h"
#include "vornix_img_filter/transform/bayer/bayer_scene.h"
#include "vornix_img_filter/transform/bayer/by_matrix.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace {

using img::fourcc;
using img_filter::bench::frame_pair;
namespace t = img_filter::transform;

// An 8-bit source holds the mosaic of the synthetic scene; a 16-bit one keeps its random samples.
frame_pair make_frame(fourcc dst, fourcc src)
{
    frame_pair frame(dst, src);
    if (img::get_fourcc_type_info(src).bits_per_pixel == 8) {
        auto const size = img_filter::bench::full_hd;
        auto const scene = t::bayer_scene::make_scene(size.width, size.height);
        frame.src_memory = t::bayer_scene::make_mosaic(scene, size.width, size.height,
                                                       img::by_transform::convert_bayer_fcc_to_pattern(src));
        frame.src.planes[0].data = frame.src_memory.data();
    }
    return frame;
}

using lookup = img_filter::dispatch::param_kernel (*)(img::img_type, img::img_type);

// `version`: the copy of the kernel this CPU runs, as the benchmark's label.
void run_param(benchmark::State& state, lookup find, fourcc dst, fourcc src, char const* version)
{
    auto frame = make_frame(dst, src);
    auto const kernel = find(img::make_img_type(dst, frame.dst.dim), img::make_img_type(src, frame.src.dim));
    if (!kernel) {
        state.SkipWithError("no kernel");
        return;
    }
    img_filter::transform::transform_params const params;
    img_filter::bench::run_each_iteration(state, frame, [&] { kernel(frame.dst, frame.src, params); });
    state.SetLabel(version);
}

void BM_matrix_portable(benchmark::State& state, fourcc dst, fourcc src)
{
    run_param(state, t::get_mtx_bayer_to_dst_c_func, dst, src, img_lib::kernel_version(true)); // width versions
}

void BM_edge_portable(benchmark::State& state, fourcc dst)
{
    run_param(state, t::get_edge_bayer_to_dst_c_func, dst, fourcc::RGGB, img_lib::kernel_version(false)); // clones
}

#if defined(__aarch64__)
// The NEON kernels, on the CPU they are built for.
void BM_matrix_neon(benchmark::State& state, fourcc dst, fourcc src)
{
    run_param(state, t::get_mtx_bayer_to_dst_func_neon, dst, src, "neon");
}

void BM_edge_neon(benchmark::State& state, fourcc dst)
{
    run_param(state, t::get_edge_bayer_to_dst_func_neon, dst, fourcc::RGGB, "neon");
}
#endif

// OpenCV on the same mosaic ("RGGB" is its BayerBG); counters over the destination bytes of
// `dst` so that the rates compare with the kernel's.
void BM_OpenCV(benchmark::State& state, int code, fourcc dst, fourcc src)
{
    auto frame = make_frame(dst, src);
    bool const wide = img::get_fourcc_type_info(src).bits_per_pixel == 16;
    cv::Mat const mosaic(frame.src.dim.height, frame.src.dim.width, wide ? CV_16UC1 : CV_8UC1, frame.src_memory.data());
    cv::Mat out;
    cv::setNumThreads(1);
    cv::cvtColor(mosaic, out, code); // allocates and touches the destination before the timing
    img_filter::bench::run_each_iteration(state, frame, [&] { cv::cvtColor(mosaic, out, code); });
}

void BM_memcpy_frame(benchmark::State& state, fourcc dst)
{
    frame_pair frame(dst, fourcc::RGGB);
    img_filter::bench::run_memcpy_baseline(state, frame);
}

BENCHMARK_CAPTURE(BM_memcpy_frame, BGR3, fourcc::BGR3);
BENCHMARK_CAPTURE(BM_matrix_portable, RGGB_to_BGR3, fourcc::BGR3, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_edge_portable, RGGB_to_BGR3, fourcc::BGR3);
BENCHMARK_CAPTURE(BM_OpenCV, BayerBG2BGR, int(cv::COLOR_BayerBG2BGR), fourcc::BGR3, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_OpenCV, BayerBG2BGR_EA, int(cv::COLOR_BayerBG2BGR_EA), fourcc::BGR3, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_memcpy_frame, BGR4, fourcc::BGR4);
BENCHMARK_CAPTURE(BM_matrix_portable, RGGB_to_BGR4, fourcc::BGR4, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_edge_portable, RGGB_to_BGR4, fourcc::BGR4);
BENCHMARK_CAPTURE(BM_memcpy_frame, YU8p, fourcc::YU8p);
BENCHMARK_CAPTURE(BM_matrix_portable, RGGB_to_YU8p, fourcc::YU8p, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_memcpy_frame, I420, fourcc::I420);
BENCHMARK_CAPTURE(BM_matrix_portable, RGGB_to_I420, fourcc::I420, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_memcpy_frame, RGB6, fourcc::RGB6);
BENCHMARK_CAPTURE(BM_matrix_portable, RG16_to_RGB6, fourcc::RGB6, fourcc::RG16);
BENCHMARK_CAPTURE(BM_OpenCV, BayerBG2BGR_16, int(cv::COLOR_BayerBG2BGR), fourcc::RGB6, fourcc::RG16);
#if defined(__aarch64__)
BENCHMARK_CAPTURE(BM_matrix_neon, RGGB_to_BGR3, fourcc::BGR3, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_matrix_neon, RGGB_to_BGR4, fourcc::BGR4, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_matrix_neon, RGGB_to_YU8p, fourcc::YU8p, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_matrix_neon, RGGB_to_I420, fourcc::I420, fourcc::RGGB);
BENCHMARK_CAPTURE(BM_matrix_neon, RG16_to_RGB6, fourcc::RGB6, fourcc::RG16);
BENCHMARK_CAPTURE(BM_edge_neon, RGGB_to_BGR3, fourcc::BGR3);
BENCHMARK_CAPTURE(BM_edge_neon, RGGB_to_BGR4, fourcc::BGR4);
#endif

// Closed-loop PSNRs of the scene through an "RGGB" mosaic.
void print_psnrs()
{
    int const w = 640, h = 480;
    auto const scene = t::bayer_scene::make_scene(w, h);
    auto raw = t::bayer_scene::make_mosaic(scene, w, h, img::by_transform::RGGB);
    cv::Mat const mosaic(h, w, CV_8UC1, raw.data());
    cv::Mat bilinear, edge_aware;
    cv::cvtColor(mosaic, bilinear, cv::COLOR_BayerBG2BGR);
    cv::cvtColor(mosaic, edge_aware, cv::COLOR_BayerBG2BGR_EA);
    auto const src_type = img::make_img_type(fourcc::RGGB, {w, h});
    auto const dst_type = img::make_img_type(fourcc::BGR3, {w, h});
    auto const src = img::make_img_desc_from_linear_memory(src_type, raw.data());
    std::vector<std::uint8_t> out(std::size_t(dst_type.buffer_length));
    auto const dst = img::make_img_desc_from_linear_memory(dst_type, out.data());
    img_filter::transform::transform_params const neutral;
    t::get_mtx_bayer_to_dst_c_func(dst_type, src_type)(dst, src, neutral);
    double const matrix = t::bayer_scene::psnr(scene, out.data(), 3 * w, w, h);
    t::get_edge_bayer_to_dst_c_func(dst_type, src_type)(dst, src, neutral);
    double const edge = t::bayer_scene::psnr(scene, out.data(), 3 * w, w, h);
    std::printf("closed-loop PSNR (RGGB): matrix %.2f dB, edge %.2f dB, OpenCV bilinear %.2f dB, OpenCV edge-aware %.2f dB\n",
                matrix, edge, t::bayer_scene::psnr(scene, bilinear.data, int(bilinear.step), w, h),
                t::bayer_scene::psnr(scene, edge_aware.data, int(edge_aware.step), w, h));
}

} // namespace

int main(int argc, char** argv)
{
    print_psnrs();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
