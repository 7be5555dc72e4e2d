// transform_pipe "BGR3" into "BGR3" (the copy path) against memcpy_image of the same images: at
// 1920 x 1080 the pipeline's cost should vanish beside the copy, at 64 x 64 it shows per call.

#include "vornix_img_lib/image_copy_benchmark_frame.h"
#include "vornix_img_pipe/transform_pipe.h"

#include <benchmark/benchmark.h>

namespace {

using namespace img_lib::benchmarks;

void BM_transform_pipe_bgr3_copy(benchmark::State& state)
{
    img_pipe::transform_state_object object{{}}; // as the virtual camera: one thread, no pool
    run_on_pair(state, [&](bgr_pair const& images) {
        bool const ran = img_pipe::transform_pipe(object, images.dst, images.src, img::transform_state_params{});
        benchmark::DoNotOptimize(ran);
    });
}

} // namespace

BENCHMARK(BM_memcpy_image)->Args({1920, 1080})->Args({64, 64});
BENCHMARK(BM_transform_pipe_bgr3_copy)->Args({1920, 1080})->Args({64, 64});

BENCHMARK_MAIN();
