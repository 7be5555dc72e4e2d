/*
 * Runs one generator thread that sleeps until it is told to stop, and counts as running while that
 * thread is joinable. One mutex serializes start, stop and the running query; a second guards the
 * stop flag the thread waits on. Clearing or destroying the stream ends the thread before the base
 * class clears.
 */
#pragma once

// Stand-in for the device's data stream until the frame generator lands: the same construction
// and generator control, a generator thread that delivers nothing.

#include "virtual_camera/registered_device.h"

#include "gentl_producer/datastream/data_stream_impl.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace VirtualCamera {

class DataStream : public GenTL::Producer::DataStreamImpl {
public:
    DataStream(GenTL::Producer::IDevice& device, std::string const& id, registered_device& record)
        : DataStreamImpl(device, id), record_(record)
    {
    }
    ~DataStream() override
    {
        stop_generator();
        DataStreamImpl::clear();
    }

    void clear() override
    {
        stop_generator();
        DataStreamImpl::clear();
    }

    GenTL::Error start_generator()
    {
        std::lock_guard lock(control_);
        if (thread_.joinable())
            return {};
        // Set without stop_mutex_: no generator thread exists at this point, and creating one
        // makes the value visible to it.
        stop_ = false;
        thread_ = std::thread([this] {
            std::unique_lock wait(stop_mutex_);
            while (!stop_) {
                (void)load_relaxed(record_.props.Width); // the frame path reads the record
                stop_condition_.wait(wait);
            }
        });
        return {};
    }
    void stop_generator()
    {
        std::lock_guard lock(control_);
        {
            // The flag changes under the waiter's mutex; otherwise the notify could fall between
            // its test and its wait, and the join would hang.
            std::lock_guard wait(stop_mutex_);
            stop_ = true;
        }
        stop_condition_.notify_all();
        // Joining under control_ cannot deadlock, as the thread never takes it. A repeated stop
        // finds nothing to join.
        if (thread_.joinable())
            thread_.join();
    }
    bool is_running() const
    {
        std::lock_guard lock(control_);
        return thread_.joinable();
    }
    void update_FrameRate() { ++frame_rate_updates; }
    GenTL::Error update_from_device_state()
    {
        if (is_acquisition_running())
            return GenTL::Error(GenTL::GC_ERR_BUSY);
        record_.runtime.settings_generation.fetch_add(1);
        return {};
    }

    std::atomic<int> frame_rate_updates{0};

protected:
    std::size_t CalcPayloadSize() override { return 64; }
    GenTL::Error start_acquisition_() override { return {}; }
    void stop_acquisition_(bool) override {}
    void cancel_filling_buffers() override {}

private:
    // Read by the generator thread, so it must outlive that thread.
    registered_device& record_;
    mutable std::mutex control_;
    std::mutex stop_mutex_;
    std::condition_variable stop_condition_;
    bool stop_ = true;
    std::thread thread_;
};

} // namespace VirtualCamera
