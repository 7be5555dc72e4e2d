#pragma once

// A virtual data stream over the framework's stub device and a registry entry of its own, with
// small BGR8 images, and helpers to queue buffers and collect what the new-buffer event hands out.

#include "virtual_camera/data_stream.h"
#include "virtual_camera/registered_device.h"

#include "gentl_producer/testing/fake_modules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace VirtualCamera::Testing {

using GenTL::Producer::Buffer;

inline constexpr uint32_t pfnc_BGR8 = 0x02180015;
inline constexpr uint32_t pfnc_Mono8 = 0x01080001;
// The wait for a frame that must come: far above any honest delay on a slow, loaded machine.
inline constexpr uint64_t frame_must_come_ms = 120'000;

class StreamFixture : public ::testing::Test {
protected:
    StreamFixture()
    {
        auto& props = record->props;
        props.Width = 16;
        props.Height = 4;
        props.PixelFormat = pfnc_BGR8;
        props.AcquisitionFrameRate = 1000.0f;
        props.ExposureTime = 0.0;
        props.DeviceLinkThroughputLimitMode = 1;
    }
    ~StreamFixture() override
    {
        event.reset();
        stream.reset();
    }

    // The stream over the record as it is now; the resulting frame rate is computed.
    template <class Stream = DataStream>
    std::shared_ptr<Stream> make_stream()
    {
        auto made = std::make_shared<Stream>(device, "dev0/Stream0", *record);
        made->update_FrameRate();
        stream = made;
        void* handle = nullptr;
        EXPECT_TRUE(stream->RegisterEvent(GenTL::EVENT_NEW_BUFFER, &handle).ok());
        event = stream->output_queue_object();
        return made;
    }

    std::vector<Buffer*> announce(std::size_t count, std::size_t size = 0)
    {
        if (size == 0)
            size = 16 * 4 * 3 + 40;
        std::vector<Buffer*> buffers;
        for (std::size_t i = 0; i < count; ++i) {
            void* handle = nullptr;
            EXPECT_TRUE(stream->AllocAndAnnouceBuffer(size, nullptr, &handle).ok());
            buffers.push_back(static_cast<Buffer*>(handle));
        }
        return buffers;
    }
    // A stream with `count` buffers announced and queued, its generator started.
    std::vector<Buffer*> start_with_buffers(std::size_t count, std::size_t size = 0)
    {
        make_stream();
        auto buffers = announce(count, size);
        queue(buffers);
        EXPECT_TRUE(stream->start_generator().ok());
        return buffers;
    }
    void queue(std::vector<Buffer*> const& buffers)
    {
        for (auto* buffer : buffers)
            ASSERT_TRUE(stream->QueueBuffer(buffer).ok());
    }
    // The next delivered buffer, or null after `timeout_ms`; by default, a frame that must come.
    Buffer* next(uint64_t timeout_ms = frame_must_come_ms)
    {
        GenTL::S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        if (event->GetData(&data, &size, timeout_ms).failed())
            return nullptr;
        return static_cast<Buffer*>(data.BufferHandle);
    }
    // Every buffer delivered within `timeout_ms` of the last one.
    std::vector<Buffer*> drain(uint64_t timeout_ms = 0)
    {
        std::vector<Buffer*> out;
        while (auto* buffer = next(timeout_ms))
            out.push_back(buffer);
        return out;
    }
    uint64_t info_u64(GenTL::STREAM_INFO_CMD cmd)
    {
        GenTL::INFO_DATATYPE type{};
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_TRUE(stream->GetInfo(cmd, &type, &value, &size).ok()) << cmd;
        return value;
    }
    std::size_t payload_size()
    {
        GenTL::INFO_DATATYPE type{};
        std::size_t value = 0;
        size_t size = sizeof value;
        EXPECT_TRUE(stream->GetInfo(GenTL::STREAM_INFO_PAYLOAD_SIZE, &type, &value, &size).ok());
        return value;
    }

    GenTL::Producer::Testing::StubDevice device;
    std::shared_ptr<registered_device> record =
        registered_device::create(GenTL::Producer::Testing::make_device("dev0"));
    std::shared_ptr<DataStream> stream;
    std::shared_ptr<GenTL::Producer::DataStreamImpl::NewBufferEvent> event;
};

} // namespace VirtualCamera::Testing
