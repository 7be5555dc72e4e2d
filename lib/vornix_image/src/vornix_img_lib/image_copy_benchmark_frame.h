#pragma once

// Shared by the benchmark programs: a pair of tightly packed "BGR3" images of the benchmark's size
// (arguments width, height) and the memcpy_image baseline over them.

#include "vornix_img_lib/image_copy.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace img_lib::benchmarks {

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

inline img::dim size_of(benchmark::State const& state) { return {int(state.range(0)), int(state.range(1))}; }

// Runs `work(images)` per iteration and counts the bytes of one image.
template <class Work>
void run_on_pair(benchmark::State& state, Work work)
{
    bgr_pair images(size_of(state));
    for (auto _ : state) {
        work(images);
        benchmark::DoNotOptimize(images.dst_memory.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * images.src.buffer_length);
}

inline void BM_memcpy_image(benchmark::State& state)
{
    run_on_pair(state, [](bgr_pair const& images) { img_lib::memcpy_image(images.dst, images.src); });
}

} // namespace img_lib::benchmarks
