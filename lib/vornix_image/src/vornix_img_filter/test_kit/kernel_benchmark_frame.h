#pragma once

// Benchmark frame for image kernels: a frame pair of any two formats (1920 x 1080 by default) and
// the memcpy baseline of the destination frame's bytes. Counters: bytes = destination bytes,
// items = pixels, so a kernel and its baseline compare directly.

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_lib/image_copy_benchmark_frame.h"
#include "vornix_img_lib/image_types.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace img_filter::bench {

inline constexpr img::dim full_hd{1920, 1080};

// Tightly packed destination and random source of one size, 1920 x 1080 unless given.
struct frame_pair : img_lib::benchmarks::image_pair {
    frame_pair(img::fourcc dst_code, img::fourcc src_code, img::dim size = full_hd)
        : image_pair(dst_code, src_code, size)
    {
    }
};

inline void set_counters(benchmark::State& state, frame_pair const& frame)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.dst_memory.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * frame.pixels());
}

// The kernel once per iteration over the whole frame, on the calling thread.
inline void run_kernel(benchmark::State& state, dispatch::binary_kernel kernel, frame_pair& frame)
{
    if (kernel == nullptr) {
        state.SkipWithError("no kernel");
        return;
    }
    for (auto _ : state) {
        kernel(frame.dst, frame.src);
        benchmark::DoNotOptimize(frame.dst_memory.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, frame);
}

// memcpy of the destination frame's bytes (from a second buffer of that size).
inline void run_memcpy_baseline(benchmark::State& state, frame_pair& frame)
{
    std::vector<std::uint8_t> const from(frame.dst_memory.size(), 0x5A);
    for (auto _ : state) {
        std::memcpy(frame.dst_memory.data(), from.data(), from.size());
        benchmark::DoNotOptimize(frame.dst_memory.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, frame);
}

} // namespace img_filter::bench
