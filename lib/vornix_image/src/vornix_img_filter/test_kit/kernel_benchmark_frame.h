#pragma once

// Benchmark frame for image kernels: a frame pair of any two formats (1920 x 1080 by default) and
// the memcpy baseline of the destination frame's bytes. Counters: bytes = destination bytes,
// items = pixels, so a kernel and its baseline compare directly.

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_lib/image_copy_benchmark_frame.h"
#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace img_filter::bench {

inline constexpr img::dim full_hd{1920, 1080};

// The context line "kernel_version" of every kernel benchmark program: the copy of the portable
// kernels this CPU runs (img_lib::kernel_version), so that figures from different machines compare.
inline std::string kernel_version_context()
{
    std::string text = img_lib::kernel_version(true);
    if (std::string const narrow = img_lib::kernel_version(false); narrow != text)
        text += " (kernels without that copy: " + narrow + ")";
    return text;
}

inline bool const kernel_version_in_context = [] {
    benchmark::AddCustomContext("kernel_version", kernel_version_context());
    return true;
}();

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

// `op` once per iteration, the destination frame kept live; counters as for a kernel on `frame`.
// Baselines (memcpy, OpenCV) run through it too, so that every figure of a program is counted alike.
template <class Op>
void run_each_iteration(benchmark::State& state, frame_pair& frame, Op&& op)
{
    for (auto _ : state) {
        op();
        benchmark::DoNotOptimize(frame.dst_memory.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, frame);
}

// The kernel once per iteration over the whole frame, on the calling thread.
inline void run_kernel(benchmark::State& state, dispatch::binary_kernel kernel, frame_pair& frame)
{
    if (kernel == nullptr) {
        state.SkipWithError("no kernel");
        return;
    }
    run_each_iteration(state, frame, [&] { kernel(frame.dst, frame.src); });
}

// The first kernel of `tables` (a braced list or any range of tables) for the frame's pair of
// formats, or null.
template <class Tables = std::initializer_list<dispatch::binary_table>>
dispatch::binary_kernel find_kernel(Tables const& tables, frame_pair const& frame)
{
    auto const d = img::make_img_type(frame.dst.fourcc, frame.dst.dim);
    auto const s = img::make_img_type(frame.src.fourcc, frame.src.dim);
    for (auto const table : tables)
        if (auto const kernel = dispatch::find_kernel(table, d, s))
            return kernel;
    return nullptr;
}

// memcpy of the destination frame's bytes (from a second buffer of that size).
inline void run_memcpy_baseline(benchmark::State& state, frame_pair& frame)
{
    std::vector<std::uint8_t> const from(frame.dst_memory.size(), 0x5A);
    run_each_iteration(state, frame, [&] { std::memcpy(frame.dst_memory.data(), from.data(), from.size()); });
}

} // namespace img_filter::bench
