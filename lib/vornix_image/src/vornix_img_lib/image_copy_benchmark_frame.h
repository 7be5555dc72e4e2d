#pragma once

// Shared by the benchmark programs: image pairs of the benchmark's size (arguments width, height)
// and the memcpy_image baseline over them.

#include "vornix_img_lib/image_copy.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace img_lib::benchmarks {

// Two tightly packed images of one size: a source of random bytes and a zeroed destination, of any
// two formats. Shared by every image benchmark program.
struct image_pair {
    std::vector<std::uint8_t> src_memory, dst_memory;
    img::img_descriptor src, dst;

    image_pair(img::fourcc dst_code, img::fourcc src_code, img::dim size)
    {
        auto const src_type = img::make_img_type(src_code, size);
        auto const dst_type = img::make_img_type(dst_code, size);
        src_memory.resize(std::size_t(src_type.buffer_length));
        std::mt19937 gen(1);
        for (auto& b : src_memory)
            b = std::uint8_t(gen());
        dst_memory.assign(std::size_t(dst_type.buffer_length), 0);
        src = img::make_img_desc_from_linear_memory(src_type, src_memory.data());
        dst = img::make_img_desc_from_linear_memory(dst_type, dst_memory.data());
    }

    std::int64_t pixels() const noexcept { return std::int64_t(dst.dim.width) * dst.dim.height; }
};

struct bgr_pair : image_pair {
    explicit bgr_pair(img::dim size) : image_pair(img::fourcc::BGR3, img::fourcc::BGR3, size) {}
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
