// The virtual data stream on its generator thread over the framework's stub device: settings and
// their bounds, source selection, pacing, trigger, chunk data and the frame sources.

#include "virtual_camera/data_stream_test_support.h"
#include "virtual_camera/generator/chunk_trailer.h"
#include "virtual_camera/stream_settings.h"

#include "virtual_camera/transform/pattern_gen.h"

#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

namespace {

using namespace VirtualCamera;
using namespace VirtualCamera::Testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using DataStreamTest = StreamFixture;
using GenTL::Producer::Testing::Watchdog;

// A frame every six hours: a call or a stop that waited for the next frame would hang, and the
// test's watchdog ends it.
constexpr double six_hours_us = 6.0 * 3600 * 1e6;
constexpr float six_hourly_rate = static_cast<float>(1e6 / six_hours_us);

// The steady clock in nanoseconds, as the frames' time stamps.
int64_t steady_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void expect_error(GenTL::Error const& error, GenTL::GC_ERROR code, std::string_view text)
{
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.text(), text);
}

int64_t generation(registered_device const& record)
{
    return record.runtime.settings_generation.load();
}

// A directory of its own under the temporary directory, removed with the object.
struct temp_dir {
    temp_dir()
    {
        path = fs::temp_directory_path() /
               ("virtcam-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~temp_dir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // A 16 x 4 image with every byte `value`, written as `name`.
    fs::path image(std::string const& name, uint8_t value) const
    {
        cv::Mat image(4, 16, CV_8UC3, cv::Scalar(value, value, value));
        auto const file = path / name;
        EXPECT_TRUE(cv::imwrite(file.string(), image)) << name;
        return file;
    }
    fs::path text_file(std::string const& name) const
    {
        std::ofstream(path / name) << "not an image";
        return path / name;
    }
    fs::path path;
    static inline int counter = 0;
};

uint8_t first_byte(Buffer const* buffer)
{
    return *static_cast<uint8_t const*>(buffer->base());
}

TEST_F(DataStreamTest, SettersAndTheirBounds)
{
    make_stream();
    auto const start = generation(*record);

    struct row {
        char const* what;
        GenTL::Error (DataStream::*set)(uint32_t);
        uint32_t value;
        char const* text; // null: accepted
    };
    row const rows[] = {
        {"width 1", &DataStream::set_width, 1, nullptr},
        {"width 8192", &DataStream::set_width, 8192, nullptr},
        {"raw width 1000", &DataStream::set_width, 1000, nullptr},
        {"width 0", &DataStream::set_width, 0, "The width 0 is not supported"},
        {"width 8193", &DataStream::set_width, 8193, "The width 8193 is not supported"},
        {"width -1", &DataStream::set_width, 0xFFFFFFFF, "The width 4294967295 is not supported"},
        {"height 8192", &DataStream::set_height, 8192, nullptr},
        {"height 0", &DataStream::set_height, 0, "The height 0 is not supported"},
        {"Mono8", &DataStream::set_format, 0x01080001, nullptr},
        {"Mono10", &DataStream::set_format, 0x01100003, "The pixel format 1100003 is not supported"},
        {"format -1", &DataStream::set_format, 0xFFFFFFFF, "The pixel format ffffffff is not supported"},
    };
    int64_t expected_generation = start;
    for (auto const& r : rows) {
        auto const before = record->props;
        auto const error = (stream.get()->*r.set)(r.value);
        if (r.text) {
            expect_error(error, GenTL::GC_ERR_INVALID_VALUE, r.text);
            EXPECT_EQ(record->props.Width, before.Width) << r.what;
            EXPECT_EQ(record->props.Height, before.Height) << r.what;
            EXPECT_EQ(record->props.PixelFormat, before.PixelFormat) << r.what;
        } else {
            EXPECT_TRUE(error.ok()) << r.what;
            ++expected_generation;
        }
        EXPECT_EQ(generation(*record), expected_generation) << r.what;
    }
    EXPECT_EQ(record->props.Width, 1000);
    EXPECT_EQ(record->props.Height, 8192);
    EXPECT_EQ(record->props.PixelFormat, 0x01080001u);

    // Frame rate: stored without touching the settings generation; bad values refused.
    EXPECT_TRUE(stream->set_AcquisitionFrameRate(0.5f).ok());
    EXPECT_EQ(record->props.AcquisitionFrameRate, 0.5f);
    for (float bad : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(stream->set_AcquisitionFrameRate(bad).code(), GenTL::GC_ERR_INVALID_VALUE) << bad;
    EXPECT_EQ(record->props.AcquisitionFrameRate, 0.5f);
    EXPECT_EQ(generation(*record), expected_generation);
}

TEST_F(DataStreamTest, ChunkSelection)
{
    make_stream();
    auto const start = generation(*record);
    bool enabled = false;
    EXPECT_TRUE(stream->set_chunk_enabled(chunk_id_timestamp, false).ok());
    EXPECT_EQ(generation(*record), start + 1);
    EXPECT_TRUE(stream->set_chunk_enabled(chunk_id_timestamp, false).ok()); // unchanged value
    EXPECT_EQ(generation(*record), start + 1);
    EXPECT_TRUE(stream->is_chunk_enabled(chunk_id_timestamp, enabled).ok());
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(stream->set_chunk_enabled(chunk_id_timestamp, true).ok());
    EXPECT_TRUE(stream->is_chunk_enabled(chunk_id_timestamp, enabled).ok());
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(stream->set_chunk_enabled(chunk_id_frame_id, false).ok());
    EXPECT_FALSE(record->props.ChunkFrameIDActive);

    enabled = true;
    auto const refused = stream->is_chunk_enabled(7, enabled);
    EXPECT_EQ(refused.code(), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(refused.has_own_text());
    EXPECT_TRUE(enabled); // untouched
    EXPECT_EQ(stream->set_chunk_enabled(15, true).code(), GenTL::GC_ERR_INVALID_PARAMETER);
}

TEST_F(DataStreamTest, PayloadSizeAndResultingFrameRate)
{
    record->props.Width = 1920;
    record->props.Height = 1080;
    make_stream();
    EXPECT_EQ(payload_size(), 6'220'800u);
    record->props.ChunkModeActive = true;
    EXPECT_EQ(payload_size(), 6'220'840u);
    record->props.ChunkFrameIDActive = false;
    EXPECT_EQ(payload_size(), 6'220'824u);
    record->props.ChunkModeActive = false;

    record->props.AcquisitionFrameRate = 30.0f;
    record->props.ExposureTime = 100'000.0;
    stream->update_FrameRate();
    EXPECT_FLOAT_EQ(record->runtime.resulting_frame_rate.load(), 10.0f);
    record->props.ExposureTime = 10'000.0;
    record->props.DeviceLinkThroughputLimitMode = 0;
    record->props.DeviceLinkThroughputLimit = 1'000'000;
    stream->update_FrameRate();
    EXPECT_NEAR(record->runtime.resulting_frame_rate.load(), 0.1607f, 1e-4f);
}

TEST_F(DataStreamTest, SourceSelectionByPath)
{
    temp_dir dir;
    auto const image = dir.image("a.png", 7);
    auto const broken = dir.text_file("broken.png");
    make_stream();

    struct row {
        std::string path;
        GenTL::GC_ERROR code;
        std::string text;
        std::string stored; // the source path afterwards
    };
    auto const canonical_dir = fs::canonical(dir.path).string();
    auto const missing = (dir.path / "missing.png").string();
    row const rows[] = {
        {dir.path.string(), GenTL::GC_ERR_SUCCESS, "", canonical_dir},
        {missing, GenTL::GC_ERR_INVALID_PARAMETER, "Path is not a file or directory '" + missing + "'.", canonical_dir},
        {broken.string(), GenTL::GC_ERR_NO_DATA,
            "File not found or OpenCV cannot open it ('" + broken.string() +
                "': it begins like none of the image formats the module decodes)",
            canonical_dir},
        {"/dev/null", GenTL::GC_ERR_INVALID_PARAMETER, "Path is not a file or directory '/dev/null'.", canonical_dir},
        {(dir.path / "." / "a.png").string(), GenTL::GC_ERR_SUCCESS, "", fs::canonical(image).string()},
        {"", GenTL::GC_ERR_SUCCESS, "", ""},
    };
    for (auto const& r : rows) {
        auto const error = stream->set_stream_setup_path(r.path);
        EXPECT_EQ(error.code(), r.code) << r.path;
        if (r.code != GenTL::GC_ERR_SUCCESS) {
            EXPECT_EQ(error.text(), r.text);
        }
        EXPECT_EQ(record->source_path(), r.stored) << r.path;
    }
}

TEST_F(DataStreamTest, ConstructionWithABadPathFallsBackToThePattern)
{
    record->set_source_path("/no/such/file.png");
    make_stream();
    EXPECT_EQ(record->source_path(), "");
    queue(announce(2));
    ASSERT_TRUE(stream->start_generator().ok());
    EXPECT_NE(next(), nullptr);
}

TEST_F(DataStreamTest, SourceChangesRefusedWhileRunningOrArmed)
{
    temp_dir dir;
    make_stream();
    auto const start = generation(*record);
    ASSERT_TRUE(stream->start_generator().ok());
    EXPECT_EQ(stream->set_stream_setup_path(dir.path.string()).code(), GenTL::GC_ERR_BUSY);
    EXPECT_EQ(stream->update_from_device_state().code(), GenTL::GC_ERR_BUSY);
    EXPECT_EQ(record->source_path(), "");
    stream->stop_generator();

    queue(announce(5));
    ASSERT_TRUE(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());
    record->set_source_path(dir.path.string());
    EXPECT_EQ(stream->update_from_device_state().code(), GenTL::GC_ERR_BUSY);
    EXPECT_EQ(generation(*record), start);
    ASSERT_TRUE(stream->StopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT).ok());

    // Idle: the record is applied; a path that fails leaves the pattern and an empty path.
    EXPECT_TRUE(stream->update_from_device_state().ok());
    EXPECT_EQ(generation(*record), start + 1);
    EXPECT_EQ(record->source_path(), fs::canonical(dir.path).string());
    record->set_source_path((dir.path / "gone").string());
    EXPECT_EQ(stream->update_from_device_state().code(), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(record->source_path(), "");
}

TEST_F(DataStreamTest, StartRefusesARecordOutOfBounds)
{
    make_stream();
    struct row {
        char const* what;
        void (*spoil)(genicam_provided_properties&);
    };
    row const rows[] = {
        {"width 0", [](genicam_provided_properties& p) { p.Width = 0; }},
        {"height 9000", [](genicam_provided_properties& p) { p.Height = 9000; }},
        {"format -1", [](genicam_provided_properties& p) { p.PixelFormat = 0xFFFFFFFF; }},
        {"rate NaN", [](genicam_provided_properties& p) { p.AcquisitionFrameRate = std::numeric_limits<float>::quiet_NaN(); }},
        {"rate 0", [](genicam_provided_properties& p) { p.AcquisitionFrameRate = 0.0f; }},
    };
    for (auto const& r : rows) {
        auto const saved = record->properties();
        r.spoil(record->props);
        EXPECT_EQ(stream->start_generator().code(), GenTL::GC_ERR_INVALID_VALUE) << r.what;
        EXPECT_FALSE(stream->is_running());
        record->set_properties(saved);
    }
}

class RefusedThreadStream : public DataStream {
public:
    using DataStream::DataStream;

protected:
    std::thread make_generator_thread(void (DataStream::*)()) override
    {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

TEST_F(DataStreamTest, RefusedThreadStopsTheSourceAgain)
{
    temp_dir dir;
    dir.image("a.png", 1);
    record->set_source_path(dir.path.string());
    make_stream<RefusedThreadStream>();
    queue(announce(3));
    auto const error = stream->start_generator();
    EXPECT_EQ(error.code(), GenTL::GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_TRUE(error.has_own_text());
    EXPECT_FALSE(stream->is_running());
    // The directory worker went with it: the buffers stay queued and nothing is delivered.
    EXPECT_EQ(next(200), nullptr);
    EXPECT_EQ(stream->get_input_queue_size(), 3u);
}

// A start that arrives while the stream is being cleared (here from inside the clear's stop
// barrier, as a consumer's AcquisitionStart racing DSClose would) answers -1022 and starts
// nothing. Once the clear is over a start works again: a device's stream may run without being
// open, and with no buffers it delivers nothing.
class StartDuringClearStream : public DataStream {
public:
    using DataStream::DataStream;
    GenTL::Error start_during_clear;

protected:
    void stop_acquisition_(bool kill) override
    {
        start_during_clear = start_generator();
        DataStream::stop_acquisition_(kill);
    }
};

TEST_F(DataStreamTest, StartWhileClearingIsRefused)
{
    auto const cleared = make_stream<StartDuringClearStream>();
    queue(announce(5));
    ASSERT_TRUE(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());
    ASSERT_TRUE(stream->start_generator().ok());
    stream->clear();
    EXPECT_EQ(cleared->start_during_clear.code(), GenTL::GC_ERR_BUSY);
    EXPECT_FALSE(stream->is_running());
    EXPECT_EQ(stream->get_announced_list_size(), 0u);

    EXPECT_TRUE(stream->start_generator().ok());
    EXPECT_TRUE(stream->is_running());
    EXPECT_EQ(next(100), nullptr);
    stream->stop_generator();
}

TEST_F(DataStreamTest, FramesCarryIdsLayoutAndSizeAndRestartAtZero)
{
    auto buffers = start_with_buffers(4);
    for (uint64_t expected = 0; expected < 6; ++expected) {
        auto* buffer = next();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->frame_id, expected);
        EXPECT_EQ(buffer->chunk_layout_id, static_cast<uint64_t>(generation(*record)));
        EXPECT_EQ(buffer->width, 16u);
        EXPECT_EQ(buffer->height, 4u);
        EXPECT_EQ(buffer->pixel_format, pfnc_BGR8);
        EXPECT_EQ(buffer->data_size, 16u * 4 * 3);
        EXPECT_EQ(buffer->size_filled, 16u * 4 * 3);
        EXPECT_FALSE(buffer->contains_chunk_data);
        ASSERT_TRUE(stream->QueueBuffer(buffer).ok());
    }
    stream->stop_generator();
    EXPECT_GE(stream->last_frame_id(), 5u);
    ASSERT_TRUE(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD).ok());
    queue(buffers);
    ASSERT_TRUE(stream->start_generator().ok());
    auto* again = next();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->frame_id, 0u);
}

TEST_F(DataStreamTest, ChunkTrailerOnDeliveredBuffers)
{
    record->props.ChunkModeActive = true;
    record->props.ChunkFrameIDActive = false;
    start_with_buffers(2);
    auto* buffer = next();
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(buffer->contains_chunk_data);
    EXPECT_EQ(buffer->size_filled, 16u * 4 * 3 + 24);
    GenTL::S_SINGLE_CHUNK_DATA chunks[4]{};
    std::size_t count = 4;
    ASSERT_TRUE(buffer->GetBufferChunkData(chunks, count).ok());
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(chunks[1].ChunkID, chunk_tag_timestamp);
    uint64_t stamp = 0;
    std::memcpy(&stamp, static_cast<std::byte const*>(buffer->base()) + chunks[1].ChunkOffset, 8);
    EXPECT_EQ(stamp, buffer->timestamp);
    stream->stop_generator();

    // A buffer with room for the image only gets no trailer and is incomplete. The clear closed
    // the new-buffer event with the stream: the stream, as if opened again, registers a new one.
    stream->clear();
    void* handle = nullptr;
    ASSERT_TRUE(stream->RegisterEvent(GenTL::EVENT_NEW_BUFFER, &handle).ok());
    event = stream->output_queue_object();
    queue(announce(1, 16 * 4 * 3));
    ASSERT_TRUE(stream->start_generator().ok());
    auto* small = next();
    ASSERT_NE(small, nullptr);
    EXPECT_FALSE(small->contains_chunk_data);
    EXPECT_EQ(small->completion, GenTL::Producer::buffer_completion_incomplete);
}

TEST_F(DataStreamTest, NoBufferKeepsTheScheduleAndCountsOneUnderrunPerPeriod)
{
    Watchdog watchdog("underruns without buffers");
    record->props.AcquisitionFrameRate = 50.0f; // 20 ms, sleeping
    constexpr int64_t period_ns = 20'000'000;
    make_stream();
    // The cycles go on without a buffer: a dozen underruns come. At most one per period since the
    // start (one at the start, then one per deadline, never before it): a bound a loaded machine
    // cannot break, as it only makes cycles late.
    auto const began = steady_now_ns();
    ASSERT_TRUE(stream->start_generator().ok());
    uint64_t underruns = 0;
    while ((underruns = info_u64(GenTL::STREAM_INFO_NUM_UNDERRUN)) < 12)
        std::this_thread::sleep_for(5ms);
    auto const elapsed = steady_now_ns() - began;
    stream->stop_generator();
    std::printf("%llu underruns in %lld ms\n", static_cast<unsigned long long>(underruns),
                static_cast<long long>(elapsed / 1'000'000));
    EXPECT_LE(underruns, 1 + static_cast<uint64_t>(elapsed / period_ns));
}

TEST_F(DataStreamTest, TriggerModeOneFramePerTrigger)
{
    record->props.TriggerMode = true;
    start_with_buffers(5);
    EXPECT_EQ(next(150), nullptr);
    EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_UNDERRUN), 0u); // a trigger wait counts none
    for (uint64_t i = 0; i < 3; ++i) {
        stream->software_trigger();
        auto* buffer = next();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->frame_id, i);
        EXPECT_EQ(next(50), nullptr) << "one trigger, one frame";
    }
    // Trigger mode off releases the wait: free run at once.
    stream->set_trigger_mode(false);
    EXPECT_FALSE(record->props.TriggerMode);
    EXPECT_NE(next(), nullptr);
    EXPECT_NE(next(), nullptr);
}

TEST_F(DataStreamTest, FreeRunAfterALongTriggerWaitKeepsItsPace)
{
    Watchdog watchdog("free run after a trigger wait");
    record->props.AcquisitionFrameRate = 20.0f; // 50 ms
    constexpr uint64_t period_ns = 50'000'000;
    record->props.TriggerMode = true;
    start_with_buffers(16);
    std::this_thread::sleep_for(600ms); // a dozen periods
    // The schedule starts from the released cycle, after this: frame n of the free run is due n
    // periods later and made no earlier (time stamps are the steady clock's nanoseconds). One
    // planned from before the trigger wait would catch up with a burst of a dozen frames.
    auto const released = static_cast<uint64_t>(steady_now_ns());
    stream->set_trigger_mode(false);
    for (uint64_t n = 0; n < 4; ++n) {
        auto* buffer = next();
        ASSERT_NE(buffer, nullptr) << "frame " << n;
        EXPECT_EQ(buffer->frame_id, n);
        EXPECT_GE(buffer->timestamp, released + n * period_ns) << "frame " << n;
    }
    stream->stop_generator();
}

TEST_F(DataStreamTest, StopEndsALongPeriodAtOnce)
{
    Watchdog watchdog("stop during a six-hour period");
    record->props.ExposureTime = six_hours_us; // the exposure sets the rate
    make_stream();
    EXPECT_FLOAT_EQ(record->runtime.resulting_frame_rate.load(), six_hourly_rate);
    queue(announce(2));
    ASSERT_TRUE(stream->start_generator().ok());
    ASSERT_NE(next(), nullptr); // the first frame follows the start at once
    stream->stop_generator();
}

// The calls that take the hand-off lock, each made while the generator waits six hours for its
// next frame: each answers at once, and no frame comes with it.
TEST_F(DataStreamTest, CallsDuringALongWaitDoNotWaitForTheNextFrame)
{
    struct row {
        char const* what;
        std::function<GenTL::Error()> call;
        GenTL::GC_ERROR code;
    };
    row const rows[] = {
        {"source path", [this] { return stream->set_stream_setup_path(""); }, GenTL::GC_ERR_BUSY},
        {"user-set load", [this] { return stream->update_from_device_state(); }, GenTL::GC_ERR_BUSY},
        {"flush all to input", [this] { return stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT); },
            GenTL::GC_ERR_SUCCESS},
        {"flush all, discarding", [this] { return stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD); },
            GenTL::GC_ERR_SUCCESS},
        {"acquisition stop", [this] { return stream->StopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT); },
            GenTL::GC_ERR_SUCCESS},
    };
    Watchdog watchdog("calls during a six-hour wait");
    record->props.AcquisitionFrameRate = six_hourly_rate;
    make_stream();
    auto const buffers = announce(5);
    for (auto const& r : rows) {
        ASSERT_TRUE(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD).ok());
        queue(buffers);
        ASSERT_TRUE(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());
        ASSERT_TRUE(stream->start_generator().ok());
        ASSERT_NE(next(), nullptr) << r.what;
        EXPECT_EQ(r.call().code(), r.code) << r.what;
        EXPECT_EQ(next(300), nullptr) << r.what << ": a frame came with the call";
        stream->stop_generator();
        if (stream->is_acquisition_running()) {
            ASSERT_TRUE(stream->StopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT).ok());
        }
        watchdog.progress();
    }
}

// Frames that take long to make: each one stalls as it takes its buffer, until released.
class SlowFrameStream : public DataStream {
public:
    using DataStream::DataStream;
    std::atomic<bool> in_frame{false};
    std::atomic<bool> released{false};

    Buffer* try_fetch_free_buffer(bool count_underrun) override
    {
        in_frame = true;
        while (!released.load())
            std::this_thread::sleep_for(1ms);
        return DataStream::try_fetch_free_buffer(count_underrun);
    }
};

// A source-path write or a user-set load refuses a running stream at once, also while a frame is
// being made.
TEST_F(DataStreamTest, RefusalsDoNotWaitForAFrameBeingMade)
{
    struct row {
        char const* what;
        std::function<GenTL::Error()> call;
    };
    row const rows[] = {
        {"source path", [this] { return stream->set_stream_setup_path(""); }},
        {"user-set load", [this] { return stream->update_from_device_state(); }},
    };
    Watchdog watchdog("refusals while a frame is held");
    auto const slow = make_stream<SlowFrameStream>();
    // Whatever ends the test, the held frame is let go before the fixture stops the generator.
    struct release_at_end {
        SlowFrameStream& stream;
        ~release_at_end() { stream.released = true; }
    } const release{*slow};
    queue(announce(2));
    for (auto const& r : rows) {
        slow->released = false;
        slow->in_frame = false;
        ASSERT_TRUE(stream->start_generator().ok());
        while (!slow->in_frame.load())
            std::this_thread::sleep_for(1ms);
        // The frame is held until released below: a refusal that waited for it would hang.
        EXPECT_EQ(r.call().code(), GenTL::GC_ERR_BUSY) << r.what;
        slow->released = true;
        stream->stop_generator();
        watchdog.progress();
    }
}

// In these two, the old deadline is hours after the wait for the next frame gives up.
TEST_F(DataStreamTest, AHigherRateEndsALongWait)
{
    record->props.AcquisitionFrameRate = six_hourly_rate;
    start_with_buffers(3);
    ASSERT_NE(next(), nullptr);
    ASSERT_TRUE(stream->set_AcquisitionFrameRate(1000.0f).ok());
    EXPECT_NE(next(), nullptr) << "the wait for the old deadline goes on";
}

TEST_F(DataStreamTest, TriggerModeOnEndsALongWait)
{
    record->props.AcquisitionFrameRate = six_hourly_rate;
    start_with_buffers(4);
    ASSERT_NE(next(), nullptr);
    // A trigger sent in free run is dropped when trigger mode goes on.
    stream->software_trigger();
    stream->set_trigger_mode(true);
    EXPECT_EQ(next(150), nullptr);
    stream->software_trigger();
    EXPECT_NE(next(), nullptr) << "the wait for the old deadline goes on, or the trigger was dropped";
    EXPECT_EQ(next(50), nullptr) << "one trigger, one frame";
    // Free run again (a frame at once, then the long wait); trigger mode on and a trigger at once.
    stream->set_trigger_mode(false);
    ASSERT_NE(next(), nullptr);
    stream->set_trigger_mode(true);
    stream->software_trigger();
    EXPECT_NE(next(), nullptr) << "the trigger right after the switch was dropped";
}

TEST_F(DataStreamTest, NoFramesWhileTheResultingRateIsZero)
{
    Watchdog watchdog("a stream whose rate was zero");
    record->props.DeviceLinkThroughputLimitMode = 0;
    record->props.DeviceLinkThroughputLimit = 0;
    make_stream();
    EXPECT_EQ(record->runtime.resulting_frame_rate.load(), 0.0f);
    queue(announce(3));
    ASSERT_TRUE(stream->start_generator().ok());
    EXPECT_EQ(next(250), nullptr);
    EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_UNDERRUN), 0u);
    record->props.DeviceLinkThroughputLimitMode = 1;
    stream->update_FrameRate();
    EXPECT_NE(next(), nullptr);
    stream->stop_generator();
}

TEST_F(DataStreamTest, PatternRepeatsTheLastImageWithoutNewData)
{
    auto buffers = start_with_buffers(3);
    std::vector<std::byte> frame_image;
    for (int i = 0; i < 8; ++i) {
        auto* buffer = next();
        ASSERT_NE(buffer, nullptr);
        auto const* bytes = static_cast<std::byte const*>(buffer->base());
        std::vector<std::byte> image(bytes, bytes + buffer->size_filled);
        if (i == 5) {
            frame_image = image;
            store_relaxed(record->props.GenerateNewData, false);
        } else if (i > 5) {
            EXPECT_EQ(buffer->frame_id, static_cast<uint64_t>(i));
            EXPECT_EQ(image, frame_image) << i;
        }
        ASSERT_TRUE(stream->QueueBuffer(buffer).ok());
    }
}

TEST_F(DataStreamTest, PatternWithoutNewDataFromTheStartIsBlack)
{
    record->props.GenerateNewData = false;
    record->props.Width = 512;
    for (bool transform : {true, false}) {
        record->props.GeneratorTransformEnable = transform;
        start_with_buffers(1, 512 * 4 * 3);
        auto* buffer = next();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->completion, GenTL::Producer::buffer_completion_complete);
        auto const* bytes = static_cast<uint8_t const*>(buffer->base());
        EXPECT_EQ(buffer->size_filled, 512u * 4 * 3);
        EXPECT_TRUE(std::all_of(bytes, bytes + buffer->size_filled, [](uint8_t b) { return b == 0; })) << transform;
        stream->stop_generator();
    }
}

TEST_F(DataStreamTest, PolarizedAndAdiPatternsAreRenderedDirectly)
{
    // Polarized formats are rendered directly; so are the formats without a conversion from BGR
    // (the ADI ones), instead of being delivered black. BGR8 goes through the transform path.
    ASSERT_TRUE(record->props.GeneratorTransformEnable);
    record->props.Width = 512; // the pattern's colours start at x + y = 256
    for (uint32_t pfnc : {0x8108000Au, 0x810C000Bu, 0x810C0010u, 0x8110000Cu, 0x8108000Du, 0x810C000Eu, 0x810C0011u,
             0x8110000Fu, 0x82200100u, 0x82400101u, 0x82400102u, 0x82800103u, pfnc_BGR8}) {
        record->props.PixelFormat = pfnc;
        start_with_buffers(1, 512 * 4 * 16 + 40);
        auto* buffer = next();
        ASSERT_NE(buffer, nullptr) << std::hex << pfnc;
        EXPECT_EQ(buffer->completion, GenTL::Producer::buffer_completion_complete) << std::hex << pfnc;
        auto const* bytes = static_cast<uint8_t const*>(buffer->base());
        EXPECT_TRUE(std::any_of(bytes, bytes + buffer->size_filled, [](uint8_t b) { return b != 0; }))
            << std::hex << pfnc;
        stream->stop_generator();
    }
}

TEST_F(DataStreamTest, ImageFileSourceSendsTheSameImage)
{
    temp_dir dir;
    auto const file = dir.image("one.bmp", 99);
    record->set_source_path(file.string());
    make_stream();
    EXPECT_EQ(record->source_path(), fs::canonical(file).string());
    auto buffers = announce(2);
    queue(buffers);
    ASSERT_TRUE(stream->start_generator().ok());
    for (uint64_t i = 0; i < 3; ++i) {
        auto* buffer = next();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->frame_id, i);
        EXPECT_EQ(first_byte(buffer), 99);
        ASSERT_TRUE(stream->QueueBuffer(buffer).ok());
    }
}

TEST_F(DataStreamTest, DirectorySourceCompatibleReadableFilesInListingOrder)
{
    temp_dir dir;
    dir.image("a.png", 10);
    dir.image("b.JPG", 20);
    dir.image("c.tif", 30);
    dir.image("d.bmp", 40);
    dir.text_file("e.png");
    std::vector<uint8_t> order;
    for (auto const& entry : fs::directory_iterator(dir.path)) {
        auto const name = entry.path().filename();
        if (name == "a.png")
            order.push_back(10);
        else if (name == "d.bmp")
            order.push_back(40);
    }
    record->set_source_path(dir.path.string());
    auto buffers = start_with_buffers(3);
    for (uint64_t i = 0; i < 6; ++i) {
        auto* buffer = next();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->frame_id, i);
        EXPECT_EQ(first_byte(buffer), order[i % 2]) << i;
        ASSERT_TRUE(stream->QueueBuffer(buffer).ok());
    }
    // Stopping hands every buffer the source held to the output queue.
    stream->stop_generator();
    for (auto* buffer : buffers)
        EXPECT_EQ(buffer->state.load(), GenTL::Producer::buffer_state_output_queue);
    EXPECT_EQ(drain().size(), 3u);
}

TEST_F(DataStreamTest, EmptyDirectoryDeliversNothingAndCountsNoUnderrun)
{
    temp_dir dir;
    record->set_source_path(dir.path.string());
    start_with_buffers(2);
    EXPECT_EQ(next(250), nullptr);
    EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_UNDERRUN), 0u);
    // A file appearing is picked up by a later pass.
    dir.image("late.png", 5);
    auto* buffer = next();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(first_byte(buffer), 5);
}

TEST_F(DataStreamTest, EmptyDirectoryPassesDoNotSpin)
{
    temp_dir dir;
    record->set_source_path(dir.path.string());
    record->props.AcquisitionFrameRate = 50.0f; // a sleeping generator
    make_stream();
    queue(announce(2));
    auto const cpu_now = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    auto const cpu_before = cpu_now();
    auto const before = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream->start_generator().ok());
    std::this_thread::sleep_for(400ms);
    stream->stop_generator();
    auto const cpu = cpu_now() - cpu_before;
    auto const wall = std::chrono::steady_clock::now() - before;
    // Both threads sleep: the worker lists the directory again every 100 ms, the generator wakes
    // 50 times a second, and that work grows with the time they run. A thread that spins takes the
    // whole of it, as much as the machine gives.
    std::printf("CPU time %lld us in %lld us\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(cpu).count()),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()));
    EXPECT_LT(cpu, wall / 4);
}

TEST_F(DataStreamTest, DirectoryRemovedCountsAsEmpty)
{
    Watchdog watchdog("a stream over a removed directory");
    temp_dir dir;
    dir.image("a.png", 5);
    record->set_source_path(dir.path.string());
    make_stream();
    fs::remove_all(dir.path);
    queue(announce(2));
    ASSERT_TRUE(stream->start_generator().ok());
    EXPECT_EQ(next(250), nullptr);
    stream->stop_generator();
}

TEST_F(DataStreamTest, DiscardFlushTakesBackWhatTheDirectorySourceHolds)
{
    temp_dir dir;
    dir.image("a.png", 1);
    record->set_source_path(dir.path.string());
    record->props.TriggerMode = true; // prepared frames wait in the source
    auto buffers = start_with_buffers(4);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD).ok());
    for (auto* buffer : buffers)
        EXPECT_EQ(buffer->state.load(), GenTL::Producer::buffer_state_announced);
    stream->software_trigger();
    EXPECT_EQ(next(200), nullptr);
    // Queued again, they flow again once the worker has filled one: a trigger brings a frame then.
    queue(buffers);
    Watchdog watchdog("frames after the queue filled again");
    Buffer* delivered = nullptr;
    while (!delivered) {
        stream->software_trigger();
        delivered = next(20);
    }
}

class StatisticsStream : public DataStream {
public:
    using DataStream::DataStream;
    using DataStream::get_stats_transform_queue_overrun_count;
    using DataStream::get_stats_transmission_drop_count;
};

TEST_F(DataStreamTest, TestDeviceStatistics)
{
    auto hooks = make_stream<StatisticsStream>();
    EXPECT_EQ(hooks->get_stats_transmission_drop_count(), 0u);
    EXPECT_EQ(hooks->get_stats_transform_queue_overrun_count(), 0u);
    record->test_features = true;
    EXPECT_EQ(hooks->get_stats_transmission_drop_count(), 42u);
    EXPECT_EQ(hooks->get_stats_transform_queue_overrun_count(), 4242u);
}

} // namespace
