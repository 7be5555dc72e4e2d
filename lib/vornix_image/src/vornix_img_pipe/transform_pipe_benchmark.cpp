// transform_pipe "BGR3" into "BGR3" (the copy path) against memcpy_image of the same images: at
// 1920 x 1080 the pipeline's cost should vanish beside the copy, at 64 x 64 it shows per call.

#include "vornix_img_lib/image_copy.h"
#include "vornix_img_pipe/transform_pipe.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct bgr_pair {
    std::vector<std::uint8_t> src_memory, dst_memory;
    img::img_descriptor src, dst;

    explicit bgr_pair(img::dim size)
    {
        auto const type = img::make_img_type(img::fourcc::BGR3, size);
        src_memory.assign(std::size_t(type.buffer_length), 0x5A);
        dst_memory.assign(std::size_t(type.buffer_length), 0);
        src = img::make_img_desc_from_linear_memory(type, src_memory.data());
        dst = img::make_img_desc_from_linear_memory(type, dst_memory.data());
    }
};

img::dim size_of(benchmark::State const& state) { return {int(state.range(0)), int(state.range(1))}; }

void BM_memcpy_image(benchmark::State& state)
{
    bgr_pair images(size_of(state));
    for (auto _ : state) {
        img_lib::memcpy_image(images.dst, images.src);
        benchmark::DoNotOptimize(images.dst_memory.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * images.src.buffer_length);
}

void BM_transform_pipe_bgr3_copy(benchmark::State& state)
{
    bgr_pair images(size_of(state));
    img_pipe::transform_state_object object{{}}; // as the virtual camera: one thread, no pool
    for (auto _ : state) {
        bool const ran = img_pipe::transform_pipe(object, images.dst, images.src, img::transform_state_params{});
        benchmark::DoNotOptimize(ran);
        benchmark::DoNotOptimize(images.dst_memory.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * images.src.buffer_length);
}

} // namespace

BENCHMARK(BM_memcpy_image)->Args({1920, 1080})->Args({64, 64});
BENCHMARK(BM_transform_pipe_bgr3_copy)->Args({1920, 1080})->Args({64, 64});

BENCHMARK_MAIN();
