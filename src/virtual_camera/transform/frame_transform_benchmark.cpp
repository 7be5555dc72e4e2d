// One 1920 x 1080 BGR24 frame into a BGR8 buffer, beside memcpy of the frame's bytes; with no
// effect, with every effect, with the vignette; allocations per frame in the steady state
// (counter allocs_per_frame, overlay on and off).

#include "virtual_camera/transform/frame_transform.h"
#include "virtual_camera/transform/pattern_gen.h"

#include "vornix_img_lib/img_data.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
// The count covers the whole process and may be raised from more than one thread, so it is atomic.
// Relaxed order is enough, since no other data is published through it.
std::atomic<long long> allocations{0};
}

// Counting replacements of the global allocation functions (g++ cannot see that they pair up).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here. Asking for one byte
    // keeps a zero-sized new from throwing.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The standard library's default array forms of new and delete forward to these functions, so
// arrays are counted too and end in the matching free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int width = 1920, height = 1080;
// The width is widened first, so the product is computed in std::size_t: 1920 * 1080 * 3 = 6220800
// bytes.
constexpr std::size_t frame_bytes = std::size_t(width) * height * 3;

// Values of the first benchmark argument, read back through state.range(0). The enum is unscoped
// so that its names convert to the integers Args takes.
enum settings { none, all_effects, vignette };

void BM_transform_BGR24_to_BGR8(benchmark::State& state)
{
    VirtualCamera::genicam_provided_properties props;
    VirtualCamera::runtime_properties runtime;
    props.GeneratorShowDeviceOverlay = state.range(1) != 0;
    // The all_effects run combines mirroring with black level, gamma and gain. VignetteEnable
    // keeps its default there and is measured by a run of its own.
    if (state.range(0) == all_effects) {
        props.ReverseX = props.ReverseY = true;
        props.BlackLevel = 4;
        props.Gamma = 0.8;
        props.Gain = 3.0;
    } else if (state.range(0) == vignette) {
        props.VignetteEnable = true;
    }
    img_lib::img_data source;
    source.reset_to(img::make_img_type(img::fourcc::BGR3, {width, height}));
    VirtualCamera::transform::generate_opt_BGR24(source.descriptor, 5);
    std::vector<std::uint8_t> memory(frame_bytes);
    auto buffer = *GenTL::Producer::create_Buffer_without_chunk_data(memory.data(), memory.size(), nullptr);
    buffer->width = width;
    buffer->height = height;
    buffer->pixel_format = 0x02180015;

    // This call stays outside the timed loop, so that what the context builds once and keeps is in
    // neither the time nor the count.
    VirtualCamera::transform_BGR24_img_to_Buffer(runtime, props, source.descriptor, *buffer); // steady state
    long long const before = allocations.load();
    for (auto _ : state) {
        VirtualCamera::transform_BGR24_img_to_Buffer(runtime, props, source.descriptor, *buffer);
        benchmark::DoNotOptimize(memory.data());
        // Together with DoNotOptimize this makes the compiler treat the pixels as read, so the
        // writes of an iteration cannot be dropped.
        benchmark::ClobberMemory();
    }
    // The difference spans the whole loop and is divided by its iterations, so a single stray
    // allocation shows as a small fraction rather than 1.
    state.counters["allocs_per_frame"] = double(allocations.load() - before) / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame_bytes));
}

void BM_memcpy_frame(benchmark::State& state)
{
    std::vector<std::uint8_t> src(frame_bytes, 0x5A), dst(frame_bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), frame_bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Counted in the same frame bytes as the transform, so the two throughput figures compare
    // directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame_bytes));
}

} // namespace

// The order of the names is the order of the arguments: range(0) is settings, range(1) is overlay.
BENCHMARK(BM_transform_BGR24_to_BGR8)
    ->ArgNames({"settings", "overlay"})
    ->Args({none, 0})
    ->Args({none, 1})
    ->Args({all_effects, 0})
    ->Args({vignette, 0});
BENCHMARK(BM_memcpy_frame);
BENCHMARK_MAIN();
