// Two generator threads of one device sharing its transform context while a feature write
// changes a setting; run under ThreadSanitizer.

#include "virtual_camera/transform/frame_transform.h"
#include "virtual_camera/transform/pattern_gen.h"

#include "gentl_producer/testing/watchdog.h"
#include "vornix_img_lib/img_data.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(FrameTransformConcurrency, TwoThreadsShareOneDevicesContext)
{
    GenTL::Producer::Testing::Watchdog const watchdog("two generator threads on one device");
    VirtualCamera::genicam_provided_properties props;
    VirtualCamera::runtime_properties runtime;
    props.GeneratorShowDeviceOverlay = true;
    props.ReverseX = true;
    img_lib::img_data source;
    source.reset_to(img::make_img_type(img::fourcc::BGR3, {64, 32}));
    VirtualCamera::transform::generate_opt_BGR24(source.descriptor, 3);
    // The level cycles through 0 to 6, so the frame threads keep meeting a changed setting. The
    // write goes through store_relaxed because the other threads read the field without a common
    // lock.
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            VirtualCamera::store_relaxed(props.BlackLevel, i % 7);
    });
    // Each run has its own memory and buffer of 64 * 32 * 3 = 6144 bytes. Shared between the
    // threads are runtime, props and the source, which is only read.
    auto run = [&] {
        std::vector<std::uint8_t> memory(64 * 32 * 3);
        auto buffer = *GenTL::Producer::create_Buffer_without_chunk_data(memory.data(), memory.size(), nullptr);
        buffer->width = 64;
        buffer->height = 32;
        buffer->pixel_format = 0x02180015;
        for (int i = 0; i < 50; ++i)
            VirtualCamera::transform_BGR24_img_to_Buffer(runtime, props, source.descriptor, *buffer);
        EXPECT_EQ(buffer->size_filled, memory.size());
    };
    // No frame is transformed before these threads start, so whatever the first call sets up in
    // runtime is set up under contention too.
    std::thread a(run), b(run);
    a.join();
    b.join();
    writer.join();
    EXPECT_TRUE(runtime.transform_context);
}

} // namespace
