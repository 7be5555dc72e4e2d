// First use of the shared log table from many threads at once, each with a transform state's own
// tonemapping context over one shared image.

#include "vornix_img_filter/filter/tonemapping/tonemapping_params.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace img_filter::filter::tonemapping;

TEST(TonemappingConcurrency, LogTableFirstUseFromManyThreads)
{
    auto const type = img::make_img_type(img::fourcc::Y800, {64, 64});
    std::vector<std::uint8_t> pixels(std::size_t(type.buffer_length));
    // The varied ramp gives the image enough contrast to be measured; a flat one would yield empty
    // factors and fail the last check.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t((i * 7) % 251);
    auto const image = img::make_img_desc_from_linear_memory(type, pixels.data());

    constexpr int thread_count = 8;
    std::atomic<bool> go{false};
    std::vector<float const*> tables(thread_count);
    std::vector<tonemapping_factors> results(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            // Each context is created before the wait, so its allocation does not spread out the
            // first calls.
            auto ctx = std::make_unique<detail::alg_context>();
            // All threads spin here, so they reach get_log_table as close together as possible.
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            tables[std::size_t(t)] = detail::get_log_table();
            // Every thread writes only its own element and starts with a fresh context, so no
            // smoothing history can make the results differ.
            results[std::size_t(t)] = calc_tonemapping_factors(image, *ctx, 0.f, 0.f);
        });
    go.store(true, std::memory_order_release);
    for (auto& thread : threads)
        thread.join();

    for (int t = 0; t < thread_count; ++t) {
        // One shared table means one address, and equal input has to give exactly equal floats.
        EXPECT_EQ(tables[std::size_t(t)], tables[0]);
        EXPECT_EQ(results[std::size_t(t)].power, results[0].power);
        EXPECT_EQ(results[std::size_t(t)].scale, results[0].scale);
    }
    // Without this, eight equally empty results would pass.
    EXPECT_NE(results[0].power, 0.f);
}

} // namespace
