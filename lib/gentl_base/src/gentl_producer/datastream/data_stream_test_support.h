#pragma once

// A stream with a fake frame source, for a StubDevice of the shared test modules. The frame
// source fills a buffer the way a camera does (image fields, pattern, chunk trailer with the
// frame id) either on call (produce_one) or on a generator thread that holds the hand-off mutex
// for each frame, and can hold the next frame's buffer between frames.

#include "gentl_producer/datastream/data_stream_impl.h"
#include "gentl_producer/testing/fake_modules.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace GenTL::Producer::Testing {

class FakeFrameStream : public DataStreamImpl {
public:
    static constexpr uint32_t image_chunk_id = 0x12340001;
    static constexpr uint32_t frame_id_chunk_id = 0x12340003;
    static constexpr std::size_t trailer_size = 8 + 16; // image tag, frame id chunk

    explicit FakeFrameStream(IDevice& device, std::size_t image_size = 64)
        : DataStreamImpl(device, "dev0/Stream0"), image_size_(image_size)
    {
    }
    ~FakeFrameStream() override
    {
        stop_generator();
        clear();
    }

    // One frame on the calling thread: fetch, fill, deliver. False on underrun.
    bool produce_one()
    {
        std::lock_guard handoff(handoff_mutex_);
        return produce_locked();
    }

    // A generator thread producing frames back to back until stop_generator.
    void start_generator()
    {
        stop_ = false;
        generator_ = std::thread([this] {
            while (!stop_.load()) {
                {
                    std::lock_guard handoff(handoff_mutex_);
                    produce_locked();
                }
                std::this_thread::yield();
            }
        });
    }
    void stop_generator()
    {
        stop_ = true;
        if (generator_.joinable())
            generator_.join();
    }
    // Runs `f` between two frames of the generator.
    template <class F>
    void with_source_paused(F&& f)
    {
        std::lock_guard handoff(handoff_mutex_);
        f();
    }

    // Test controls.
    Error start_result;
    uint64_t drop_count = 0;
    uint64_t overrun_count = 0;
    std::atomic<int> stop_calls{0};
    std::atomic<int> cancel_calls{0};
    std::atomic<int> notify_calls{0};
    // Take the next frame's buffer right after a delivery and hold it between frames; flushes
    // leave it with the source.
    std::atomic<bool> prefetch{false};
    // Time each generated frame spends being filled.
    std::atomic<std::chrono::microseconds> fill_time{std::chrono::microseconds(0)};

    using DataStreamImpl::stream_mutex;

protected:
    std::size_t CalcPayloadSize() override { return image_size_ + trailer_size; }
    uint64_t get_stats_transmission_drop_count() const override { return drop_count; }
    uint64_t get_stats_transform_queue_overrun_count() const override { return overrun_count; }
    Error start_acquisition_() override { return start_result; }
    void stop_acquisition_(bool) override
    {
        ++stop_calls;
        std::lock_guard barrier(handoff_mutex_);
    }
    void cancel_filling_buffers() override
    {
        ++cancel_calls;
        std::lock_guard barrier(handoff_mutex_);
    }
    expected<std::shared_ptr<Buffer>> create_buffer_instance(void* pBuffer, std::size_t size, void* pPrivate) override
    {
        return create_Buffer_with_trailing_chunk_data(std::endian::little, pBuffer, size, pPrivate);
    }
    void notify_input_queue_received_buffers() override { ++notify_calls; }

private:
    bool produce_locked()
    {
        auto* buffer = std::exchange(prefetched_, nullptr);
        if (!buffer)
            buffer = fetch_buffer_to_fill(true);
        if (!buffer)
            return false;
        if (auto const time = fill_time.load(); time.count() > 0)
            std::this_thread::sleep_for(time);
        fill(*buffer);
        queue_buffer_from_filling_to_output(buffer);
        if (prefetch)
            prefetched_ = fetch_buffer_to_fill(false);
        return true;
    }

    void fill(Buffer& buffer)
    {
        auto const frame = ++frame_counter_;
        buffer.width = static_cast<uint32_t>(image_size_);
        buffer.height = 1;
        buffer.pixel_format = 0x01080001; // Mono8
        buffer.data_size = image_size_;
        buffer.frame_id = frame;
        buffer.timestamp = frame * 1000;
        buffer.completion = buffer_completion_complete;
        if (buffer.size() < image_size_ + trailer_size) {
            buffer.completion = buffer_completion_incomplete;
            return;
        }
        auto* p = static_cast<std::byte*>(buffer.base());
        std::memset(p, static_cast<int>(frame & 0xFF), image_size_);
        uint32_t const tag[2] = {image_chunk_id, static_cast<uint32_t>(image_size_)};
        std::memcpy(p + image_size_, tag, 8);
        std::memcpy(p + image_size_ + 8, &frame, 8);
        uint32_t const frame_tag[2] = {frame_id_chunk_id, 8};
        std::memcpy(p + image_size_ + 16, frame_tag, 8);
        buffer.size_filled = image_size_ + trailer_size;
        buffer.contains_chunk_data = true;
    }

    std::size_t const image_size_;
    std::mutex handoff_mutex_;
    uint64_t frame_counter_ = 0;
    Buffer* prefetched_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread generator_;
};

} // namespace GenTL::Producer::Testing
