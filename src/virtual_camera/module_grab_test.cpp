// Grabbing from the built module as a consumer does: only its GenTL C functions, the remote
// device's node map read through the "local:" URL, and frames delivered into buffers the
// producer allocates. The renderers are the oracles for the pixels.
#include "gentl_consumer/acquisition.h"
#include "gentl_consumer/consumer.h"

#include "generate_images/internal_image_generate.h"
#include "virtual_camera/transform/pattern_gen.h"
#include "vornix_img_lib/image_types.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using gentl_consumer::Acquisition;

// The wait for a frame that must come: minutes, far above any honest delay on a slow, loaded
// machine under the sanitizers; it only runs out when a frame is missing.
constexpr std::uint64_t frame_timeout_ms = 120'000;

struct Size {
    int width;
    int height;
};

// One delivered frame: what the consumer learns about it and a copy of its memory.
struct Frame {
    std::uint64_t id = 0;
    std::uint64_t timestamp = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t x_padding = 0;
    std::uint64_t pixel_format = 0;
    std::size_t size_filled = 0;
    std::size_t buffer_size = 0;
    std::uint64_t chunk_layout_id = 0;
    bool incomplete = false;
    std::vector<std::byte> data;
};

// The stream's image rule: bits per pixel from the code, rows padded to 4 bytes.
std::size_t line_bytes(std::uint32_t pfnc, int width)
{
    return ((pfnc >> 16) & 0xFF) * static_cast<std::size_t>(width) / 8;
}
std::size_t pitch_of(std::uint32_t pfnc, int width)
{
    return (line_bytes(pfnc, width) + 3) / 4 * 4;
}

// The first device of the built-in list, opened exclusively, with its remote node map and stream;
// paced fast (no exposure or link limit, 1000 frames per second) so that grabs stay short.
class ModuleGrab : public ::testing::Test {
protected:
    ModuleGrab()
        : library_(QV9_VIRTCAM_MODULE_PATH)
        , init_(library_)
        , tl_(library_)
    {
        tl_.update_interface_list();
        iface_ = tl_.open_interface(tl_.interface_ids().at(0));
        iface_.update_device_list();
        device_ = iface_.open_device(iface_.device_ids().at(0));
        remote_.emplace(gentl_consumer::open_node_map(library_, device_.remote_port()));
        stream_ = device_.open_data_stream(device_.data_stream_ids().at(0));
        remote().set_enum("ExposureAuto", "Off");
        remote().set_float("ExposureTime", 100.0);
        remote().set_enum("DeviceLinkThroughputLimitMode", "Off");
        remote().set_float("AcquisitionFrameRate", 1000.0);
    }

    gentl_consumer::NodeMap const& remote() const { return *remote_; }

    std::uint32_t format_code(std::string const& name) const
    {
        remote().set_enum("PixelFormat", name);
        return static_cast<std::uint32_t>(remote().get_int("PixelFormat"));
    }

    void set_size(Size size) const
    {
        remote().set_int("Width", size.width);
        remote().set_int("Height", size.height);
    }

    Frame take(Acquisition const& acquisition) const
    {
        auto const buffer = acquisition.wait(frame_timeout_ms);
        if (!buffer) {
            ADD_FAILURE() << "no frame within " << frame_timeout_ms << " ms; delivered "
                          << stream_.info<std::uint64_t>(STREAM_INFO_NUM_DELIVERED) << ", underruns "
                          << stream_.info<std::uint64_t>(STREAM_INFO_NUM_UNDERRUN) << ", queued "
                          << stream_.info<std::size_t>(STREAM_INFO_NUM_QUEUED) << ", awaiting delivery "
                          << stream_.info<std::size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY);
            return {};
        }
        return describe(acquisition, *buffer);
    }

    static Frame describe(Acquisition const& acquisition, BUFFER_HANDLE buffer)
    {
        Frame frame;
        frame.id = acquisition.buffer_info<std::uint64_t>(buffer, BUFFER_INFO_FRAMEID);
        frame.timestamp = acquisition.buffer_info<std::uint64_t>(buffer, BUFFER_INFO_TIMESTAMP_NS);
        frame.width = acquisition.buffer_info<std::size_t>(buffer, BUFFER_INFO_WIDTH);
        frame.height = acquisition.buffer_info<std::size_t>(buffer, BUFFER_INFO_HEIGHT);
        frame.x_padding = acquisition.buffer_info<std::size_t>(buffer, BUFFER_INFO_XPADDING);
        frame.pixel_format = acquisition.buffer_info<std::uint64_t>(buffer, BUFFER_INFO_PIXELFORMAT);
        frame.size_filled = acquisition.buffer_info<std::size_t>(buffer, BUFFER_INFO_SIZE_FILLED);
        frame.chunk_layout_id = acquisition.buffer_info<std::uint64_t>(buffer, BUFFER_INFO_CHUNKLAYOUTID);
        frame.incomplete = acquisition.buffer_info<bool8_t>(buffer, BUFFER_INFO_IS_INCOMPLETE) != 0;
        auto const memory = acquisition.memory(buffer);
        frame.buffer_size = memory.size();
        frame.data.assign(memory.begin(), memory.begin() + std::min(frame.size_filled, memory.size()));
        return frame;
    }

    // The first `count` frames after AcquisitionStart, then AcquisitionStop; into the buffers of
    // `acquisition` (all queued again afterwards), else into buffers announced for this grab.
    std::vector<Frame> grab(int count, Acquisition const* acquisition = nullptr) const
    {
        std::optional<Acquisition> own;
        if (!acquisition)
            acquisition = &own.emplace(stream_, static_cast<std::size_t>(count));
        remote().execute("AcquisitionStart");
        std::vector<Frame> frames;
        for (int i = 0; i < count; ++i)
            frames.push_back(take(*acquisition));
        remote().execute("AcquisitionStop");
        if (!own)
            acquisition->requeue_all();
        return frames;
    }

    std::size_t payload_size() const { return stream_.info<std::size_t>(STREAM_INFO_PAYLOAD_SIZE); }

    gentl_consumer::Library library_;
    gentl_consumer::LibraryInit init_;
    gentl_consumer::TransportLayer tl_;
    gentl_consumer::Interface iface_;
    gentl_consumer::Device device_;
    std::optional<gentl_consumer::NodeMap> remote_;
    gentl_consumer::DataStream stream_;
};

// Compares the image lines of a frame (the bytes of each line, not the row padding) with an image
// of the same pitch.
void expect_same_lines(Frame const& frame, std::vector<std::byte> const& expected, std::size_t line, std::size_t pitch)
{
    ASSERT_GE(frame.data.size(), pitch * frame.height);
    ASSERT_GE(expected.size(), pitch * frame.height);
    for (std::size_t y = 0; y < frame.height; ++y) {
        if (std::memcmp(frame.data.data() + y * pitch, expected.data() + y * pitch, line) != 0) {
            std::size_t x = 0;
            while (frame.data[y * pitch + x] == expected[y * pitch + x])
                ++x;
            FAIL() << "first difference in line " << y << " at byte " << x << ": "
                   << int(frame.data[y * pitch + x]) << " instead of " << int(expected[y * pitch + x]);
        }
    }
}

// Every PixelFormat entry with the transform path off: each frame is the pattern rendered directly
// at the buffer's pitch, frame id by frame id; buffer info and payload follow the format and size.
TEST_F(ModuleGrab, EveryPixelFormatRenderedDirectly)
{
    remote().set_bool("GeneratorTransformEnable", false);
    auto const entries = remote().enum_entries("PixelFormat");
    ASSERT_EQ(entries.size(), 44u);
    struct Case {
        std::string format;
        Size size;
    };
    std::vector<Case> cases;
    for (auto const& entry : entries)
        for (Size size : {Size{1920, 1080}, Size{16, 16}})
            cases.push_back({entry, size});
    cases.push_back({"Mono12Packed", {1924, 8}}); // 2886 line bytes, padded to 2888

    // One set of buffers for every case, large enough for the widest format at the default size;
    // at 100 frames per second few more frames than those compared are rendered.
    Acquisition acquisition(stream_, 2, std::size_t{1920} * 1080 * 16);
    remote().set_float("AcquisitionFrameRate", 100.0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.format + " " + std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
        set_size(c.size);
        auto const code = format_code(c.format);
        auto const line = line_bytes(code, c.size.width);
        auto const pitch = pitch_of(code, c.size.width);
        EXPECT_EQ(payload_size(), pitch * c.size.height);
        auto const frames = grab(2, &acquisition);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            auto const& frame = frames[i];
            EXPECT_EQ(frame.id, i);
            EXPECT_EQ(frame.width, std::size_t(c.size.width));
            EXPECT_EQ(frame.height, std::size_t(c.size.height));
            EXPECT_EQ(frame.pixel_format, code);
            EXPECT_EQ(frame.x_padding, pitch - line);
            EXPECT_EQ(frame.size_filled, pitch * c.size.height);
            EXPECT_FALSE(frame.incomplete);
            std::vector<std::byte> expected(pitch * c.size.height);
            ASSERT_EQ(VirtualCamera::GenerateImages::fill_buffer(
                          expected.data(), c.size.width, c.size.height, pitch, code, frame.id),
                static_cast<std::int64_t>(expected.size()));
            expect_same_lines(frame, expected, line, pitch);
        }
        if (HasFailure())
            break;
    }
}

// BGR8 through the transform path: the pattern's BGR rendering itself, whose red and blue bands
// are exchanged against the direct rendering.
TEST_F(ModuleGrab, Bgr8ThroughTheTransformPath)
{
    remote().set_bool("GeneratorTransformEnable", true);
    auto const code = format_code("BGR8");
    for (Size size : {Size{1920, 1080}, Size{16, 16}, Size{1922, 4}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        set_size(size);
        auto const pitch = pitch_of(code, size.width);
        for (auto const& frame : grab(3)) {
            EXPECT_EQ(frame.pixel_format, code);
            EXPECT_FALSE(frame.incomplete);
            std::vector<std::byte> expected(pitch * size.height);
            auto type = img::make_img_type(img::fourcc::BGR3, {size.width, size.height});
            auto view = img::make_img_desc_from_linear_memory(type, expected.data());
            view.planes[0].pitch = static_cast<int>(pitch);
            VirtualCamera::transform::generate_opt_BGR24(view, frame.id);
            expect_same_lines(frame, expected, line_bytes(code, size.width), pitch);

            std::vector<std::byte> direct(pitch * size.height);
            VirtualCamera::GenerateImages::fill_buffer(direct.data(), size.width, size.height, pitch, code, frame.id);
            if (size.width == 1920) {
                EXPECT_NE(direct, expected); // the bands differ
            }
        }
    }
}

// Frame ids start from 0 again after each AcquisitionStart; time stamps rise within a run and
// from one run to the next.
TEST_F(ModuleGrab, FrameIdsRestartAndTimeStampsRise)
{
    set_size({64, 32});
    format_code("Mono8");
    std::uint64_t last_stamp = 0;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        auto const frames = grab(4);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].id, i);
            EXPECT_GT(frames[i].timestamp, last_stamp);
            last_stamp = frames[i].timestamp;
            EXPECT_EQ(frames[i].buffer_size, 64u * 32u);
            EXPECT_EQ(frames[i].size_filled, 64u * 32u);
        }
    }
}

// Free run from a start: the first frame at once, the next ones a period apart from it. Lower
// bounds only: a loaded machine may deliver later, never earlier.
TEST_F(ModuleGrab, FramesAfterAStartFollowTheFramePeriod)
{
    set_size({32, 8});
    format_code("Mono8");
    constexpr std::uint64_t period_ns = 50'000'000;
    remote().set_float("AcquisitionFrameRate", 20.0);
    // Frame 0's cycle begins after this (the time stamps are the steady clock's nanoseconds).
    auto const before_start = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    auto const frames = grab(3);
    ASSERT_EQ(frames.size(), 3u);
    // Frame n is due n periods after frame 0's cycle began, which was after `before_start`. A bound
    // that holds however late a loaded machine made and stamped frame 0; measured from frame 0's
    // time stamp, it would need a fixed allowance for that delay.
    for (auto const& frame : frames)
        EXPECT_GE(frame.timestamp, before_start + frame.id * period_ns) << "frame " << frame.id;
    EXPECT_EQ(frames.back().id, 2u);
}

// Trigger mode: nothing without a trigger, one frame per TriggerSoftware, free run once it is off.
TEST_F(ModuleGrab, SoftwareTrigger)
{
    set_size({32, 8});
    format_code("Mono8");
    remote().set_enum("TriggerMode", "On");
    Acquisition acquisition(stream_, 8);
    remote().execute("AcquisitionStart");
    EXPECT_FALSE(acquisition.wait(200));
    for (std::uint64_t expected_id = 0; expected_id < 3; ++expected_id) {
        remote().execute("TriggerSoftware");
        auto const buffer = acquisition.wait(frame_timeout_ms);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(acquisition.buffer_info<std::uint64_t>(*buffer, BUFFER_INFO_FRAMEID), expected_id);
        EXPECT_FALSE(acquisition.wait(100)) << "a second frame for one trigger";
        acquisition.queue(*buffer);
    }
    remote().set_enum("TriggerMode", "Off");
    for (std::uint64_t expected_id = 3; expected_id < 8; ++expected_id) {
        auto const buffer = acquisition.wait(frame_timeout_ms);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(acquisition.buffer_info<std::uint64_t>(*buffer, BUFFER_INFO_FRAMEID), expected_id);
    }
    remote().execute("AcquisitionStop");
}

// Chunk data: the trailer's frame id and time stamp, read through DSGetBufferChunkData, are those
// of the buffer's info; a size change gives a new chunk layout id.
TEST_F(ModuleGrab, ChunkDataMatchesBufferInfo)
{
    set_size({32, 8});
    auto const code = format_code("Mono8");
    auto const image_size = pitch_of(code, 32) * 8;
    remote().set_bool("ChunkModeActive", true);
    EXPECT_EQ(payload_size(), image_size + 8 + 16 + 16);

    auto read_chunks = [&](Acquisition const& acquisition, BUFFER_HANDLE buffer) {
        std::size_t count = 0;
        EXPECT_EQ(library_->DSGetBufferChunkData(acquisition.stream(), buffer, nullptr, &count), GC_ERR_SUCCESS);
        std::vector<SINGLE_CHUNK_DATA> chunks(count);
        EXPECT_EQ(library_->DSGetBufferChunkData(acquisition.stream(), buffer, chunks.data(), &count), GC_ERR_SUCCESS);
        return chunks;
    };
    auto value_at = [](std::span<std::byte const> memory, SINGLE_CHUNK_DATA const& chunk) {
        std::uint64_t value = 0;
        EXPECT_EQ(chunk.ChunkLength, 8u);
        for (int i = 7; i >= 0; --i)
            value = value << 8 | std::to_integer<std::uint64_t>(memory[chunk.ChunkOffset + i]);
        return value;
    };

    std::uint64_t first_layout = 0;
    {
        Acquisition acquisition(stream_, 3);
        remote().execute("AcquisitionStart");
        for (int i = 0; i < 3; ++i) {
            auto const buffer = acquisition.wait(frame_timeout_ms);
            ASSERT_TRUE(buffer);
            auto const frame = describe(acquisition, *buffer);
            EXPECT_EQ(frame.size_filled, image_size + 40);
            EXPECT_EQ(acquisition.buffer_info<bool8_t>(*buffer, BUFFER_INFO_CONTAINS_CHUNKDATA), 1);
            auto const chunks = read_chunks(acquisition, *buffer);
            std::vector<std::uint64_t> ids;
            for (auto const& chunk : chunks)
                ids.push_back(chunk.ChunkID);
            ASSERT_EQ(ids, (std::vector<std::uint64_t>{0x12340001, 0x12340003, 0x12340002}));
            EXPECT_EQ(chunks[0].ChunkOffset, 0);
            EXPECT_EQ(chunks[0].ChunkLength, image_size);
            EXPECT_EQ(value_at(acquisition.memory(*buffer), chunks[1]), frame.id);
            EXPECT_EQ(value_at(acquisition.memory(*buffer), chunks[2]), frame.timestamp);
            first_layout = frame.chunk_layout_id;
        }
        remote().execute("AcquisitionStop");
    }

    set_size({48, 8});
    auto const frames = grab(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].chunk_layout_id, first_layout);
    EXPECT_EQ(frames[0].size_filled, pitch_of(code, 48) * 8 + 40);
}

// An image file as the source: BGR8 frames are the file's pixels; every format the conversions
// reach arrives complete, every other one zero-filled and marked incomplete.
TEST_F(ModuleGrab, ImageFileSourceInEveryFormat)
{
    auto const path = std::filesystem::path(testing::TempDir()) / "qv9_module_grab_source.png";
    cv::Mat source(24, 40, CV_8UC3);
    cv::randu(source, 0, 256);
    ASSERT_TRUE(cv::imwrite(path.string(), source));
    remote().set_string("GeneratorSourcePath", path.string());
    set_size({40, 24});

    std::vector<std::string> empty_formats;
    for (auto const& entry : remote().enum_entries("PixelFormat")) {
        SCOPED_TRACE(entry);
        auto const code = format_code(entry);
        auto const frames = grab(1);
        ASSERT_EQ(frames.size(), 1u);
        auto const& frame = frames[0];
        EXPECT_EQ(frame.pixel_format, code);
        auto const image_size = pitch_of(code, 40) * 24;
        if (frame.incomplete) {
            empty_formats.push_back(entry);
            EXPECT_TRUE(std::all_of(frame.data.begin(), frame.data.begin() + image_size,
                [](std::byte b) { return b == std::byte{0}; }));
        }
        if (entry == "BGR8") {
            std::vector<std::byte> const expected(
                reinterpret_cast<std::byte const*>(source.datastart), reinterpret_cast<std::byte const*>(source.dataend));
            EXPECT_FALSE(frame.incomplete);
            expect_same_lines(frame, expected, 120, 120);
        }
    }
    EXPECT_EQ(std::count(empty_formats.begin(), empty_formats.end(), "Mono8"), 0);
    std::cout << "Formats an image file source leaves empty:";
    for (auto const& name : empty_formats)
        std::cout << ' ' << name;
    std::cout << '\n';
    remote().set_string("GeneratorSourcePath", "");
    std::filesystem::remove(path);
}

} // namespace
