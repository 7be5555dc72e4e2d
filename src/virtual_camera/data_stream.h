#pragma once

// The data stream of a virtual device: owns the frame source and runs the generator thread that
// delivers the source's frames to the output queue, paced at the resulting frame rate or one per
// software trigger. Every setting lives in the device's registry entry.
//
// Locks, in this order: the control mutex (start and stop of the generator, and a user-set load),
// the hand-off mutex (held by the generator thread while it takes a frame from the source and
// delivers it, never while it waits for a trigger or for the next frame to come due, and wherever
// the source is started, stopped, replaced or emptied), then the generic stream's locks. A call
// that takes the hand-off mutex waits at most for the frame being made. Two leaves, each taken
// under any of these and with nothing taken under it: the record's frame-rate mutex (computing
// and publishing the resulting frame rate) and the trigger mutex, which guards the generator's
// waits (for a trigger, for a deadline).

#include "virtual_camera/generator/generator_source.h"

#include "gentl_producer/datastream/data_stream_impl.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace VirtualCamera {

class registered_device;

class DataStream : public GenTL::Producer::DataStreamImpl, public generator_sink_base {
public:
    // Installs the source of the record's source path; a path that fails gives the pattern
    // source and an empty path.
    DataStream(GenTL::Producer::IDevice& device, std::string const& id, registered_device& record);
    ~DataStream() override;

    // Stops the generator, then empties the queues and releases every announced buffer.
    void clear() override;

    // Starts the source and the generator thread; success at once while it runs. -10000 "Device
    // lost" for a record flagged lost or reset, -1022 while clear() runs, -1019 for a record whose
    // size, format or frame rate is out of bounds, the source's error, or -1020 when no thread can
    // be started.
    GenTL::Error start_generator();
    // Stops and joins the generator thread, then stops the source, which hands back what it held.
    void stop_generator();
    bool is_running() const noexcept { return running_.load(); }

    // Image settings; each refuses a value out of bounds with -1019 and stores nothing.
    GenTL::Error set_width(uint32_t width);
    GenTL::Error set_height(uint32_t height);
    GenTL::Error set_format(uint32_t pfnc);
    GenTL::Error set_AcquisitionFrameRate(float rate);
    // Computes the resulting frame rate from the record's settings and publishes it, waking a
    // generator that waits for a deadline when it changed. A caller stores its setting first: of
    // two racing, the one that publishes last has read both settings.
    void update_FrameRate();
    // On: drops a trigger sent before and ends a wait for a free-run deadline; off: ends a wait
    // for a trigger.
    void set_trigger_mode(bool on);
    bool trigger_mode() const noexcept { return trigger_mode_.load(); }
    void software_trigger();
    // Chunk 14 is the time stamp, 25 the frame id; -1009 for any other.
    GenTL::Error set_chunk_enabled(uint32_t chunk_id, bool enabled);
    GenTL::Error is_chunk_enabled(uint32_t chunk_id, bool& enabled) const;
    // Picks the source for a path: the pattern for an empty one, a directory or an image file.
    // -1022 at once while the generator runs; on any failure source and path stay.
    GenTL::Error set_stream_setup_path(std::string_view path);
    // Loads settings into the record with `load` (when given), then re-applies the record: a new
    // settings generation, the trigger mode, the frame rate and the source path (on failure the
    // pattern source and an empty path, and the error). One step against AcquisitionStart and
    // DSStartAcquisition: while armed or generating -1022 "Invalid state.", `load` is not called
    // and nothing changes (while generating at once, without waiting for the generator); else a
    // start that follows sees the loaded values. An error of `load` is returned as it is, with
    // nothing re-applied.
    GenTL::Error update_from_device_state(std::function<GenTL::Error()> const& load = {});

    // Bytes of one delivered frame (image and chunk trailer), as the stream reports it.
    std::size_t payload_size() { return CalcPayloadSize(); }
    // Frame id of the most recently delivered buffer.
    uint64_t last_frame_id() const noexcept { return last_frame_id_.load(); }

    // --- generator_sink_base ---
    GenTL::Producer::Buffer* try_fetch_free_buffer(bool count_underrun) override;
    void push_discarded_buffer(GenTL::Producer::Buffer* buffer) override;
    registered_device& get_device_props_ref() override { return record_; }

protected:
    std::size_t CalcPayloadSize() override;
    uint64_t get_stats_transmission_drop_count() const override;
    uint64_t get_stats_transform_queue_overrun_count() const override;
    GenTL::Error start_acquisition_() override { return {}; }
    void stop_acquisition_(bool kill) override;
    void cancel_filling_buffers() override;
    GenTL::expected<std::shared_ptr<GenTL::Producer::Buffer>> create_buffer_instance(
        void* memory, std::size_t size, void* user_ptr) override;
    void notify_input_queue_received_buffers() override;

    // Starts the generator thread running `main`; throws std::system_error when the system
    // refuses a thread.
    virtual std::thread make_generator_thread(void (DataStream::*main)());

private:
    // What the generator's cycle (frame_pacing.h) needs of this stream and of the steady clock.
    class generator_hooks;

    void generator_thread_main();
    void run_generator();
    // One frame from the source to the output queue; the caller holds the hand-off mutex.
    void deliver_frame() noexcept;
    // Waits while trigger mode is on and no trigger or stop arrived.
    void wait_for_trigger();
    // Stores `flag` under the trigger mutex and wakes the trigger wait.
    void store_and_wake(std::atomic<bool>& flag, bool value);
    // The source for a path; the caller holds the hand-off mutex.
    GenTL::Error install_source(std::string_view path);
    void install_pattern_source();
    // The caller holds the hand-off mutex.
    void replace_source(std::unique_ptr<generator_source_base> source);
    // Moves the input queue to a push source; the caller holds the stream mutex.
    void move_input_queue_to_source();
    void raise_settings_generation() noexcept;
    // Stores an image setting that passed `check`, then raises the settings generation and
    // recomputes the resulting frame rate; else `check`.
    template <class T>
    GenTL::Error store_image_setting(T& field, T value, GenTL::Error check);

    registered_device& record_;
    std::mutex trigger_mutex_;
    std::condition_variable trigger_condition_;
    std::mutex control_mutex_;
    // clear() calls under way; guarded by the control mutex.
    int clears_ = 0;
    std::thread generator_;
    // Held by the generator across a frame, not across the wait for the next one. Every other
    // holder announces itself and the generator lets it in before its next frame: a plain mutex
    // is not fair, and a generator re-taking it at once (a period shorter than a frame) could keep
    // a stop waiting for as long as frames flow.
    class handoff_lock {
    public:
        void lock()
        {
            waiters_.fetch_add(1);
            mutex_.lock();
            waiters_.fetch_sub(1);
        }
        void unlock() { mutex_.unlock(); }
        void lock_for_generator()
        {
            while (waiters_.load() > 0)
                std::this_thread::yield();
            mutex_.lock();
        }

    private:
        std::mutex mutex_;
        std::atomic<int> waiters_{0};
    };
    handoff_lock handoff_mutex_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> trigger_mode_{false};
    std::atomic<bool> trigger_pending_{false};
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> last_frame_id_{0};
    std::unique_ptr<generator_source_base> source_;
};

} // namespace VirtualCamera
