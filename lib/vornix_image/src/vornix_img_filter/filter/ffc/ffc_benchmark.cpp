// Flat-field correction of a 1920 x 1080 "BGR3" frame beside memcpy of the same bytes.

#include "vornix_img_filter/filter/ffc/ffc.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr img::dim frame{1920, 1080};

// Times only the correction; the gains are built once, before the loop.
void BM_ffc_apply_ref_bgr3(benchmark::State& state)
{
    auto const type = img::make_img_type(img::fourcc::BGR3, frame);
    std::vector<std::uint8_t> memory(std::size_t(type.buffer_length), 0x60);
    auto const image = img::make_img_desc_from_linear_memory(type, memory.data());
    // An amount of 0.3 gives gains from 1 to 1 / 0.7, about 1.43.
    auto const ctx = img_filter::filter::ffc::generate_context(img::vignette_params{0.3f, 1.5f, 0.1f, 0.8f}, frame);
    for (auto _ : state) {
        // Works in place, so each iteration starts from the bytes the last one left.
        img_filter::filter::ffc::apply_ref(*ctx, image);
        benchmark::DoNotOptimize(memory.data());
        // Makes the compiler treat the written pixels as read, so the work can't be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * type.buffer_length);
}

// The baseline: the same byte count per iteration, so the two throughput figures compare directly.
void BM_memcpy_bgr3(benchmark::State& state)
{
    auto const type = img::make_img_type(img::fourcc::BGR3, frame);
    std::vector<std::uint8_t> src(std::size_t(type.buffer_length), 0x60), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * type.buffer_length);
}

} // namespace

BENCHMARK(BM_ffc_apply_ref_bgr3);
BENCHMARK(BM_memcpy_bgr3);
BENCHMARK_MAIN();
