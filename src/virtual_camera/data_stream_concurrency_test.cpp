// The virtual data stream under racing threads (run under ThreadSanitizer): stops during frames,
// destruction while running, trigger toggling, a directory source stopped while buffers are
// queued, starts racing the clear of a close, buffer queries racing the fills, and rate settings
// written at once. A watchdog ends a hang.

#include "virtual_camera/data_stream_test_support.h"
#include "virtual_camera/generator/chunk_trailer.h"
#include "virtual_camera/stream_settings.h"

#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <array>
#include <functional>
#include <string>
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
            // Frames flow when the stop comes (a stop does not wait for the next frame to come due,
            // so a run is no longer than this). Frames that never come hang here, and the
            // watchdog ends the test.
            while (info_u64(GenTL::STREAM_INFO_NUM_DELIVERED) == 0)
                std::this_thread::sleep_for(100us);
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

// A consumer may ask for a buffer's info and chunk list in any state, also while the frame source
// writes the frame (BUFFER_INFO_IS_ACQUIRING). Each info answer is some value of its field (no data
// race), and the chunk list is never parsed from a trailer being written: a chunk request answers
// the complete trailer of a delivered frame or "no chunk data".
TEST_F(DataStreamConcurrency, BufferQueriesRacingFills)
{
    Watchdog watchdog("buffer queries racing fills");
    record->props.ChunkModeActive = true;
    auto const buffers = start_with_buffers(4);
    constexpr std::size_t image_size = 16 * 4 * 3;
    std::atomic<bool> done{false};
    std::atomic<int> bad_chunk_answers{0};
    std::atomic<int> chunk_lists{0};
    auto const query = [&] {
        constexpr std::array commands{GenTL::BUFFER_INFO_WIDTH, GenTL::BUFFER_INFO_HEIGHT,
            GenTL::BUFFER_INFO_XPADDING, GenTL::BUFFER_INFO_PIXELFORMAT, GenTL::BUFFER_INFO_PIXELFORMAT_NAMESPACE,
            GenTL::BUFFER_INFO_DATA_SIZE, GenTL::BUFFER_INFO_FRAMEID, GenTL::BUFFER_INFO_TIMESTAMP,
            GenTL::BUFFER_INFO_CHUNKLAYOUTID, GenTL::BUFFER_INFO_SIZE_FILLED, GenTL::BUFFER_INFO_CONTAINS_CHUNKDATA,
            GenTL::BUFFER_INFO_NEW_DATA, GenTL::BUFFER_INFO_IS_INCOMPLETE, GenTL::BUFFER_INFO_IS_ACQUIRING};
        while (!done.load()) {
            for (auto* buffer : buffers) {
                for (auto const cmd : commands) {
                    GenTL::INFO_DATATYPE type{};
                    uint64_t value = 0;
                    std::size_t size = sizeof value;
                    EXPECT_TRUE(stream->GetBufferInfo(buffer, cmd, &type, &value, &size).ok()) << cmd;
                }
                std::array<GenTL::S_SINGLE_CHUNK_DATA, 8> chunks{};
                std::size_t count = chunks.size();
                auto const answer = stream->GetBufferChunkData(buffer, chunks.data(), &count);
                if (answer.ok()) {
                    // Image, frame id and time stamp, as the trailer of a whole frame has them.
                    if (count != 3 || chunks[0].ChunkID != chunk_tag_image || chunks[0].ChunkOffset != 0
                        || chunks[0].ChunkLength != image_size)
                        ++bad_chunk_answers;
                    ++chunk_lists;
                } else if (answer.code() != GenTL::GC_ERR_NO_DATA) {
                    ++bad_chunk_answers;
                }
            }
        }
    };
    // Each delivered buffer is kept for a moment before it is queued again, so that the queries
    // also find buffers with a whole trailer, not only ones in the queues or being filled.
    std::thread requeuer([&] {
        while (!done.load()) {
            if (auto* buffer = next(5)) {
                std::this_thread::sleep_for(1ms);
                (void)stream->QueueBuffer(buffer);
            }
        }
    });
    std::thread first(query);
    std::thread second(query);
    // At least 300 ms, and on a loaded machine until a whole trailer was seen: a stream that never
    // hands one out keeps the queries going until the watchdog ends the test.
    std::this_thread::sleep_for(300ms);
    while (chunk_lists.load() == 0)
        std::this_thread::sleep_for(10ms);
    done = true;
    first.join();
    second.join();
    requeuer.join();
    stream->stop_generator();
    EXPECT_EQ(bad_chunk_answers.load(), 0);
    EXPECT_GT(chunk_lists.load(), 0) << "no chunk list of a delivered frame was asked for";
    EXPECT_GT(info_u64(GenTL::STREAM_INFO_NUM_DELIVERED), 0u);
}

// Settings that the resulting frame rate depends on, written from two threads at once, each write
// followed by the stream's recomputation of the rate (as the setters and the feature callbacks do):
// the published rate is the one the final settings give. The window is held open: the first
// writer's recomputation, once it has read the settings, stalls until the second writer has
// returned (or for 50 ms, when the second one waits for the first).
class StallingRateStream : public DataStream {
public:
    using DataStream::DataStream;

    static inline thread_local bool stalls_here = false;
    std::atomic<bool> stalled{false};
    std::atomic<bool> second_done{false};

protected:
    std::size_t CalcPayloadSize() override
    {
        auto const size = DataStream::CalcPayloadSize();
        if (stalls_here) {
            stalled = true;
            auto const until = std::chrono::steady_clock::now() + 50ms;
            while (!second_done.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(100us);
        }
        return size;
    }
};

TEST_F(DataStreamConcurrency, RacingRateSettingsPublishTheRateOfTheLastOnes)
{
    Watchdog watchdog("racing rate settings");
    using write = std::function<void(DataStream&, genicam_provided_properties&)>;
    auto const rate = [](float value) -> write {
        return [value](DataStream& s, genicam_provided_properties&) { ASSERT_TRUE(s.set_AcquisitionFrameRate(value).ok()); };
    };
    auto const width = [](uint32_t value) -> write {
        return [value](DataStream& s, genicam_provided_properties&) { ASSERT_TRUE(s.set_width(value).ok()); };
    };
    // As the ExposureTime feature does: the bound value is stored, then the rate recomputed.
    auto const exposure = [](double value) -> write {
        return [value](DataStream& s, genicam_provided_properties& props) {
            store_relaxed(props.ExposureTime, value);
            s.update_FrameRate();
        };
    };
    struct row {
        char const* what;
        write one, other;
    };
    row const rows[] = {
        {"AcquisitionFrameRate 1e-9 and 1000", rate(1e-9f), rate(1000.0f)},
        {"Width 8192 and 16 under the link limit", width(8192), width(16)},
        {"ExposureTime 1 s and AcquisitionFrameRate 1e-9", exposure(1e6), rate(1e-9f)},
    };
    auto const published = [this] { return record->runtime.resulting_frame_rate.load(); };
    auto const from_settings = [this] {
        auto const& p = record->props;
        return resulting_frame_rate({p.AcquisitionFrameRate, p.ExposureTime, p.DeviceLinkThroughputLimitMode,
            p.DeviceLinkThroughputLimit, payload_size()});
    };
    auto const stalling = make_stream<StallingRateStream>();
    for (auto const& r : rows) {
        for (bool const swapped : {false, true}) {
            auto const& first = swapped ? r.other : r.one;
            auto const& second = swapped ? r.one : r.other;
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(std::string(r.what) + (swapped ? ", swapped" : "") + ", round " + std::to_string(round));
                record->props.AcquisitionFrameRate = 1000.0f;
                record->props.ExposureTime = 0.0;
                record->props.Width = 16;
                record->props.DeviceLinkThroughputLimitMode = 0; // on: 1 MB/s
                record->props.DeviceLinkThroughputLimit = 1'000'000;
                stream->update_FrameRate();
                stalling->stalled = false;
                stalling->second_done = false;
                std::thread first_writer([&] {
                    StallingRateStream::stalls_here = true;
                    first(*stream, record->props);
                });
                // A first write that computes no payload size never stalls: the watchdog tells.
                while (!stalling->stalled.load())
                    std::this_thread::yield();
                second(*stream, record->props);
                stalling->second_done = true;
                first_writer.join();
                EXPECT_EQ(published(), from_settings());
            }
        }
    }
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
        // At least 200 ms, and until a frame came: triggers that never bring one keep the
        // toggling going until the watchdog ends the test.
        std::this_thread::sleep_for(200ms);
        while (info_u64(GenTL::STREAM_INFO_NUM_DELIVERED) == 0)
            std::this_thread::sleep_for(10ms);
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
