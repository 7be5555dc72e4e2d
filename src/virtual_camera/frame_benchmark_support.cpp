/*
 * Counts the program's heap allocations and measures plain memory copies as a yardstick for frame
 * rates. Both forms of operator new raise one atomic counter before they ask for memory, and
 * heap_allocations reads it, so the allocations of a stretch of code are the difference of two
 * reads. The copy benchmarks share a helper that needs only the frame's byte count.
 */
#include "virtual_camera/frame_benchmark_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// The counting operator new and its delete pair malloc with free, which g++ cannot see through
// where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::uint64_t> allocations{0};

} // namespace

void* operator new(std::size_t size)
{
    // Relaxed order is enough: the counter is only a tally and publishes no other memory.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = nullptr;
    // posix_memalign refuses alignments below the size of a pointer, so smaller ones are raised to
    // it.
    if (posix_memalign(&p, std::max(static_cast<std::size_t>(align), sizeof(void*)), size ? size : 1) == 0)
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace VirtualCamera::bench {

std::uint64_t heap_allocations() noexcept
{
    return allocations.load(std::memory_order_relaxed);
}

} // namespace VirtualCamera::bench

namespace {

void memcpy_frame(benchmark::State& state, std::size_t bytes)
{
    std::vector<std::byte> from(bytes, std::byte{1});
    std::vector<std::byte> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        // Together with the clobber this keeps the compiler from dropping a copy nobody reads.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Memcpy_Mono8_Frame(benchmark::State& state)
{
    memcpy_frame(state, 1920 * 1080);
}
BENCHMARK(BM_Memcpy_Mono8_Frame)->Unit(benchmark::kMillisecond);

void BM_Memcpy_BGR8_Frame(benchmark::State& state)
{
    memcpy_frame(state, 1920 * 1080 * 3);
}
BENCHMARK(BM_Memcpy_BGR8_Frame)->Unit(benchmark::kMillisecond);

} // namespace
