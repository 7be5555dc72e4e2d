// The first table-driven reduction of the process from eight threads at once: the shared tables
// are built once and every thread sees them complete.

#include "vornix_img_filter/transform/polarization/polarization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace img_filter::transform::polarization;

TEST(PolarizationConcurrency, FirstTableUseFromEightThreads)
{
    // Tight rows: 32 cells x 4 bytes x 16 rows = 2048 bytes, the least the check accepts.
    constexpr int w = 64, h = 32, out_bytes = (w / 2) * 4 * (h / 2);
    std::vector<std::uint8_t> src(std::size_t(w * h));
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = std::uint8_t((i * 37 + i / 7) % 256);

    constexpr int thread_count = 8;
    // Holds the threads back until all are started, so that their first calls overlap as far as
    // possible.
    std::atomic<bool> go{false};
    std::vector<std::vector<std::uint8_t>> results(thread_count, std::vector<std::uint8_t>(out_bytes));
    // int and not bool: std::vector<bool> packs neighbours into shared storage, and threads
    // writing adjacent elements would race.
    std::vector<int> written(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            auto& out = results[std::size_t(t)];
            written[std::size_t(t)] = TransformPolarizationPatternToReducedADI::cImplementation(
                src.data(), w, h, w, out.data(), (w / 2) * 4, out_bytes);
        });
    go.store(true, std::memory_order_release);
    for (auto& thread : threads)
        thread.join();

    // Computed after the joins and from the direct formulas, so this test does not build the
    // tables ahead of its threads.
    std::vector<std::uint8_t> expected(out_bytes);
    ASSERT_TRUE(TransformPolarizationPatternToReducedADI::referenceImplementation(src.data(), w, h, w, expected.data(),
                                                                                (w / 2) * 4, out_bytes));
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_TRUE(written[std::size_t(t)]);
        EXPECT_EQ(results[std::size_t(t)], expected) << "thread " << t;
    }
}

} // namespace
