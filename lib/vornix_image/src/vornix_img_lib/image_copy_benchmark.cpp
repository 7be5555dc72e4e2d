// Image copies and fills against plain memcpy / memset of the same bytes.

#include "vornix_img_lib/image_copy.h"

#include <benchmark/benchmark.h>

#include <cstring>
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

void BM_memcpy_plain(benchmark::State& state)
{
    bgr_pair images(size_of(state));
    for (auto _ : state) {
        std::memcpy(images.dst_memory.data(), images.src_memory.data(), images.src_memory.size());
        benchmark::DoNotOptimize(images.dst_memory.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * images.src.buffer_length);
}

void BM_fill_image(benchmark::State& state)
{
    bgr_pair images(size_of(state));
    for (auto _ : state) {
        img_lib::fill_image(images.dst, 0x42);
        benchmark::DoNotOptimize(images.dst_memory.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * images.dst.buffer_length);
}

void BM_memset_plain(benchmark::State& state)
{
    bgr_pair images(size_of(state));
    for (auto _ : state) {
        std::memset(images.dst_memory.data(), 0x42, images.dst_memory.size());
        benchmark::DoNotOptimize(images.dst_memory.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * images.dst.buffer_length);
}

void sizes(benchmark::internal::Benchmark* b) { b->Args({1920, 1080})->Args({4096, 3000}); }

BENCHMARK(BM_memcpy_image)->Apply(sizes);
BENCHMARK(BM_memcpy_plain)->Apply(sizes);
BENCHMARK(BM_fill_image)->Apply(sizes);
BENCHMARK(BM_memset_plain)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
