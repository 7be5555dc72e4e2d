// The virtual data stream on its generator thread over the framework's stub device: settings and
// their bounds, source selection, pacing, trigger, chunk data and the frame sources.

#include "virtual_camera/data_stream_test_support.h"
#include "virtual_camera/stream_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace VirtualCamera;
using namespace VirtualCamera::Testing;
using namespace std::chrono_literals;

using DataStreamTest = StreamFixture;

TEST_F(DataStreamTest, StartDeliversAndStopEnds)
{
    make_stream();
    queue(announce(5));
    ASSERT_TRUE(stream->start_generator().ok());
    EXPECT_TRUE(stream->is_running());
    auto* first = next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->frame_id, 0u);
    EXPECT_EQ(first->completion, GenTL::Producer::buffer_completion_complete);
    stream->stop_generator();
    EXPECT_FALSE(stream->is_running());
}

} // namespace
