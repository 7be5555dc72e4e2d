// The virtual data stream under racing threads (run under ThreadSanitizer): stops during frames,
// destruction while running, trigger toggling, a directory source stopped while buffers are
// queued, and starts racing the clear of a close. A watchdog ends a hang.

#include "virtual_camera/data_stream_test_support.h"

#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace VirtualCamera;
using namespace VirtualCamera::Testing;
using namespace std::chrono_literals;
using GenTL::Producer::Testing::Watchdog;
namespace fs = std::filesystem;

using DataStreamConcurrency = StreamFixture;

// Queues every delivered buffer again until destroyed.
class Requeuer {
public:
    Requeuer(std::function<Buffer*()> next, std::shared_ptr<DataStream> stream)
        : thread_([this, next = std::move(next), stream = std::move(stream)] {
              while (!stop_.load()) {
                  if (auto* buffer = next())
                      (void)stream->QueueBuffer(buffer);
              }
          })
    {
    }
    ~Requeuer()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(DataStreamConcurrency, StopAndStartDuringFrames)
{
    Watchdog watchdog("stop and start during frames");
    record->props.ChunkModeActive = true;
    make_stream();
    queue(announce(5));
    {
        Requeuer requeuer([this] { return next(5); }, stream);
        for (int i = 0; i < 15; ++i) {
            ASSERT_TRUE(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());
            ASSERT_TRUE(stream->start_generator().ok());
            std::this_thread::sleep_for(1ms);
            // The stop barrier waits for the frame in hand while the generator goes on.
            ASSERT_TRUE(stream->StopAcquisition(GenTL::ACQ_STOP_FLAGS_KILL).ok());
            stream->stop_generator();
        }
    }
    EXPECT_GT(stream->last_frame_id() + info_u64(GenTL::STREAM_INFO_NUM_DELIVERED), 0u);
}

// DSClose or DevClose (the stream's clear) racing AcquisitionStart (start_generator) on another
// thread: a start either answers -1022 while the clear runs or starts after it, so no generator
// takes a buffer that the clear frees, and nothing reaches the output queue once the buffers are
// gone. The stream is armed, so that the clear waits at the stop barrier for a moment, as it does
// for a frame in hand.
class SlowStopStream : public DataStream {
public:
    using DataStream::DataStream;

protected:
    void stop_acquisition_(bool kill) override
    {
        std::this_thread::sleep_for(200us);
        DataStream::stop_acquisition_(kill);
    }
};

TEST_F(DataStreamConcurrency, StartRacingClear)
{
    Watchdog watchdog("start racing clear");
    make_stream<SlowStopStream>();
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::thread starter([&] {
        while (!done.load()) {
            auto const result = stream->start_generator();
            if (result.failed() && result.code() != GenTL::GC_ERR_BUSY)
                ++unexpected;
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 200; ++round) {
        queue(announce(5));
        ASSERT_TRUE(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());
        stream->clear();
        EXPECT_EQ(stream->get_announced_list_size(), 0u);
    }
    done = true;
    starter.join();
    stream->stop_generator();
    EXPECT_EQ(unexpected.load(), 0);
    GenTL::INFO_DATATYPE type{};
    std::size_t waiting = 0;
    std::size_t size = sizeof waiting;
    ASSERT_TRUE(stream->GetInfo(GenTL::STREAM_INFO_NUM_AWAIT_DELIVERY, &type, &waiting, &size).ok());
    EXPECT_EQ(waiting, 0u) << "a buffer delivered after the clear freed it";
}

TEST_F(DataStreamConcurrency, DestructionWhileRunning)
{
    Watchdog watchdog("destruction while running");
    for (int i = 0; i < 20; ++i) {
        start_with_buffers(3);
        std::this_thread::sleep_for(500us);
        event.reset();
        stream.reset();
    }
}

TEST_F(DataStreamConcurrency, TriggerToggling)
{
    Watchdog watchdog("trigger toggling");
    record->props.TriggerMode = true;
    start_with_buffers(4);
    {
        Requeuer requeuer([this] { return next(5); }, stream);
        std::atomic<bool> done{false};
        std::thread toggler([&] {
            for (int i = 0; !done.load(); ++i) {
                stream->set_trigger_mode(i % 2 == 0);
                std::this_thread::sleep_for(200us);
            }
        });
        std::thread trigger([&] {
            while (!done.load()) {
                stream->software_trigger();
                std::this_thread::sleep_for(100us);
            }
        });
        std::this_thread::sleep_for(200ms);
        done = true;
        toggler.join();
        trigger.join();
        stream->set_trigger_mode(true);
        stream->stop_generator();
    }
    EXPECT_GT(info_u64(GenTL::STREAM_INFO_NUM_DELIVERED), 0u);
}

TEST_F(DataStreamConcurrency, DirectorySourceStopRacingQueueing)
{
    Watchdog watchdog("directory stop racing queueing");
    auto const dir = fs::temp_directory_path() / ("virtcam-race-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (int i = 0; i < 3; ++i)
        cv::imwrite((dir / ("img" + std::to_string(i) + ".png")).string(),
            cv::Mat(4, 16, CV_8UC3, cv::Scalar(i * 40, 1, 2)));
    record->set_source_path(dir.string());
    make_stream();
    auto const buffers = announce(6);
    queue(buffers);
    {
        Requeuer requeuer([this] { return next(5); }, stream);
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(stream->start_generator().ok());
            std::this_thread::sleep_for(2ms);
            if (i % 4 == 1)
                (void)stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT);
            stream->stop_generator();
        }
    }
    // Nothing is lost: every buffer is idle, queued or delivered, none is still being filled.
    for (auto* buffer : buffers)
        EXPECT_NE(buffer->state.load(), GenTL::Producer::buffer_state_filling);
    event.reset();
    stream.reset();
    fs::remove_all(dir);
}

} // namespace
