// Image copies and fills against plain memcpy / memset of the same bytes.

#include "vornix_img_lib/image_copy.h"
#include "vornix_img_lib/image_copy_benchmark_frame.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace img_lib::benchmarks;

// Moves the same bytes as BM_memcpy_image, so the difference between the two is the cost of the
// descriptor checks.
void BM_memcpy_plain(benchmark::State& state)
{
    run_on_pair(state, [](bgr_pair& images) {
        std::memcpy(images.dst_memory.data(), images.src_memory.data(), images.src_memory.size());
    });
}

void BM_fill_image(benchmark::State& state)
{
    // The pair can be const because the descriptor holds a plain pointer to memory the pair owns.
    run_on_pair(state, [](bgr_pair const& images) { img_lib::fill_image(images.dst, 0x42); });
}

void BM_memset_plain(benchmark::State& state)
{
    run_on_pair(state, [](bgr_pair& images) { std::memset(images.dst_memory.data(), 0x42, images.dst_memory.size()); });
}

// BGR3 takes three bytes per pixel, so the sizes are 6,220,800 and 36,864,000 bytes per image.
void sizes(benchmark::internal::Benchmark* b) { b->Args({1920, 1080})->Args({4096, 3000}); }

// Defined in the shared frame header, unlike the three benchmarks below.
BENCHMARK(BM_memcpy_image)->Apply(sizes);
BENCHMARK(BM_memcpy_plain)->Apply(sizes);
BENCHMARK(BM_fill_image)->Apply(sizes);
BENCHMARK(BM_memset_plain)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
