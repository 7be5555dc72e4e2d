#include "virtual_camera/data_stream.h"

#include "virtual_camera/frame_pacing.h"
#include "virtual_camera/registered_device.h"
#include "virtual_camera/stream_settings.h"

#include "gentl_producer/modules/device_impl.h"
#include "gentl_producer/util/module_lifetime.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

namespace VirtualCamera {

using GenTL::Error;
using GenTL::Producer::Buffer;

namespace {

int64_t steady_now_ns() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How often the generator looks at the frame rate again while it allows no frames.
constexpr auto invalid_rate_recheck = std::chrono::milliseconds(100);

} // namespace

DataStream::DataStream(GenTL::Producer::IDevice& device, std::string const& id, registered_device& record)
    : DataStreamImpl(device, id), record_(record)
{
    trigger_mode_.store(load_relaxed(record_.props.TriggerMode));
    std::lock_guard handoff(handoff_mutex_);
    if (install_source(record_.source_path()).failed())
        install_pattern_source();
}

DataStream::~DataStream()
{
    stop_generator();
    DataStreamImpl::clear();
    std::lock_guard handoff(handoff_mutex_);
    replace_source(nullptr);
}

void DataStream::clear()
{
    // From here until the buffers are gone a start answers -1022: a generator started between the
    // stop and the release of the buffers would fill buffers that are freed under it.
    struct clearing {
        DataStream& stream;
        explicit clearing(DataStream& s) : stream(s)
        {
            std::lock_guard control(stream.control_mutex_);
            ++stream.clears_;
        }
        ~clearing()
        {
            std::lock_guard control(stream.control_mutex_);
            --stream.clears_;
        }
    } const scope(*this);
    stop_generator();
    DataStreamImpl::clear();
}

// --- generator control -----------------------------------------------------------------------

std::thread DataStream::make_generator_thread(void (DataStream::*main)())
{
    return GenTL::Producer::Util::start_module_thread<std::thread>(main, this);
}

Error DataStream::start_generator()
{
    std::lock_guard control(control_mutex_);
    // A lost or reset device flags its entry before it stops the generator under this mutex: a
    // start that got past the port's write guard just before the flag finds it here, and the
    // device stays stopped.
    if (record_.lost.load() || record_.reset.load())
        return GenTL::Producer::device_lost_error();
    if (clears_ > 0)
        return Error(GenTL::GC_ERR_BUSY, "The stream is being closed");
    std::lock_guard handoff(handoff_mutex_);
    if (running_.load())
        return {};
    auto const& props = record_.props;
    auto const width = load_relaxed(props.Width);
    auto const height = load_relaxed(props.Height);
    auto const pixel_format = load_relaxed(props.PixelFormat);
    for (auto const& error : {check_width(width), check_height(height), check_pixel_format(pixel_format),
             check_frame_rate(load_relaxed(props.AcquisitionFrameRate))})
        if (error.failed())
            return error;

    stop_.store(false);
    trigger_pending_.store(false);
    auto const setup = make_image_setup(static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixel_format);
    source_->set_image_setup(setup);
    if (auto error = source_->start_generator_(setup); error.failed())
        return error;
    try {
        generator_ = make_generator_thread(&DataStream::generator_thread_main);
    } catch (std::exception const& e) {
        source_->stop_generator();
        return GenTL::make_error_text(
            GenTL::GC_ERR_RESOURCE_EXHAUSTED, "Failed to start the generator thread: {}", e.what());
    }
    running_.store(true);
    if (source_->is_push_model()) {
        std::lock_guard stream(stream_mutex());
        move_input_queue_to_source();
    }
    return {};
}

void DataStream::stop_generator()
{
    std::lock_guard control(control_mutex_);
    store_and_wake(stop_, true);
    // Never called on the generator thread: the generator calls nothing that stops it, and an
    // exit there (a fault handler's) leaves the module as it is, without a teardown.
    if (generator_.joinable())
        generator_.join();
    std::lock_guard handoff(handoff_mutex_);
    if (source_)
        source_->stop_generator();
    running_.store(false);
}

void DataStream::store_and_wake(std::atomic<bool>& flag, bool value)
{
    {
        std::lock_guard lock(trigger_mutex_);
        flag.store(value);
    }
    trigger_condition_.notify_all();
}

// --- generator thread ------------------------------------------------------------------------

void DataStream::generator_thread_main()
{
    try {
        run_generator();
    } catch (...) {
        // Only the locks can throw here (the frame itself is contained); the thread ends as if
        // stopped.
    }
}

class DataStream::generator_hooks {
public:
    explicit generator_hooks(DataStream& stream) : stream_(stream) {}

    bool stop_requested() const { return stream_.stop_.load(); }
    bool trigger_mode() const { return stream_.trigger_mode_.load(); }
    void clear_trigger_pending() { stream_.trigger_pending_.store(false); }
    void wait_for_trigger() { stream_.wait_for_trigger(); }
    std::optional<int64_t> period() const
    {
        return frame_period_ns(stream_.record_.runtime.resulting_frame_rate.load(std::memory_order_relaxed));
    }
    void wait_for_valid_rate()
    {
        std::unique_lock lock(stream_.trigger_mutex_);
        stream_.trigger_condition_.wait_for(lock, invalid_rate_recheck, [this] { return stop_requested(); });
    }
    static int64_t now() noexcept { return steady_now_ns(); }
    void lock_frame() { stream_.handoff_mutex_.lock_for_generator(); }
    void unlock_frame() { stream_.handoff_mutex_.unlock(); }
    void deliver_frame() noexcept { stream_.deliver_frame(); }
    void spin_until(int64_t time) const
    {
        while (now() < time && !stop_requested()) {
        }
    }
    // Rate and trigger-mode changes wake the wait too (`update_FrameRate`, `set_trigger_mode`).
    template <class F>
    void sleep_until(int64_t time, F woken)
    {
        std::unique_lock lock(stream_.trigger_mutex_);
        auto const until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(time));
        stream_.trigger_condition_.wait_until(lock, until, [&] { return stop_requested() || woken(); });
    }

private:
    DataStream& stream_;
};

void DataStream::run_generator()
{
    generator_hooks hooks(*this);
    run_frame_loop(hooks);
}

void DataStream::deliver_frame() noexcept
{
    try {
        auto* buffer = source_->try_acquire_finished_buffer_();
        if (!buffer)
            return;
        source_->buffer_update_dynamic_info(*buffer);
        uint64_t const frame_id = buffer->frame_id;
        queue_buffer_from_filling_to_output(buffer);
        last_frame_id_.store(frame_id);
    } catch (...) {
        // The frame is lost; the next one follows on schedule.
    }
}

void DataStream::wait_for_trigger()
{
    std::unique_lock lock(trigger_mutex_);
    trigger_condition_.wait(
        lock, [this] { return !trigger_mode_.load() || trigger_pending_.load() || stop_.load(); });
}

// --- settings --------------------------------------------------------------------------------

void DataStream::raise_settings_generation() noexcept
{
    record_.runtime.settings_generation.fetch_add(1, std::memory_order_relaxed);
}

template <class T>
Error DataStream::store_image_setting(T& field, T value, Error check)
{
    if (check.failed())
        return check;
    store_relaxed(field, value);
    raise_settings_generation();
    update_FrameRate();
    return {};
}

Error DataStream::set_width(uint32_t width)
{
    return store_image_setting(record_.props.Width, static_cast<int32_t>(width), check_width(width));
}

Error DataStream::set_height(uint32_t height)
{
    return store_image_setting(record_.props.Height, static_cast<int32_t>(height), check_height(height));
}

Error DataStream::set_format(uint32_t pfnc)
{
    return store_image_setting(record_.props.PixelFormat, pfnc, check_pixel_format(pfnc));
}

Error DataStream::set_AcquisitionFrameRate(float rate)
{
    if (auto error = check_frame_rate(rate); error.failed())
        return error;
    store_relaxed(record_.props.AcquisitionFrameRate, rate);
    update_FrameRate();
    return {};
}

void DataStream::update_FrameRate()
{
    {
        // Reading the settings and publishing their rate is one step: without it a writer that read
        // the settings before another's write could publish after it, and its stale rate would stay.
        auto& runtime = record_.runtime;
        std::lock_guard rate_lock(runtime.frame_rate_mutex);
        auto const& props = record_.props;
        float const rate = resulting_frame_rate({load_relaxed(props.AcquisitionFrameRate),
            load_relaxed(props.ExposureTime), load_relaxed(props.DeviceLinkThroughputLimitMode),
            load_relaxed(props.DeviceLinkThroughputLimit), CalcPayloadSize()});
        if (runtime.resulting_frame_rate.exchange(rate, std::memory_order_relaxed) == rate)
            return;
    }
    // A generator waiting for a deadline planned with the old rate plans again.
    {
        std::lock_guard lock(trigger_mutex_);
    }
    trigger_condition_.notify_all();
}

void DataStream::set_trigger_mode(bool on)
{
    store_relaxed(record_.props.TriggerMode, on);
    {
        std::lock_guard lock(trigger_mutex_);
        // A trigger sent in free run has no effect: switching trigger mode on drops it, so the
        // first triggered frame is one that a trigger sent from now on asks for.
        if (!trigger_mode_.exchange(on) && on)
            trigger_pending_.store(false);
    }
    // Ends the wait for a trigger (trigger mode off) or for a free-run deadline (on).
    trigger_condition_.notify_all();
}

void DataStream::software_trigger()
{
    store_and_wake(trigger_pending_, true);
}

Error DataStream::set_chunk_enabled(uint32_t chunk_id, bool enabled)
{
    bool* field = chunk_id == chunk_id_timestamp ? &record_.props.ChunkTimeStampActive
                  : chunk_id == chunk_id_frame_id ? &record_.props.ChunkFrameIDActive
                                                  : nullptr;
    if (!field)
        return Error(GenTL::GC_ERR_INVALID_PARAMETER);
    if (load_relaxed(*field) != enabled) {
        store_relaxed(*field, enabled);
        raise_settings_generation();
    }
    return {};
}

Error DataStream::is_chunk_enabled(uint32_t chunk_id, bool& enabled) const
{
    if (chunk_id == chunk_id_timestamp)
        enabled = load_relaxed(record_.props.ChunkTimeStampActive);
    else if (chunk_id == chunk_id_frame_id)
        enabled = load_relaxed(record_.props.ChunkFrameIDActive);
    else
        return Error(GenTL::GC_ERR_INVALID_PARAMETER);
    return {};
}

// --- frame source ----------------------------------------------------------------------------

Error DataStream::set_stream_setup_path(std::string_view path)
{
    // Refused without waiting for a frame being made; checked again under the lock, against a
    // start on another thread.
    if (running_.load())
        return Error(GenTL::GC_ERR_BUSY);
    std::lock_guard handoff(handoff_mutex_);
    if (running_.load())
        return Error(GenTL::GC_ERR_BUSY);
    return install_source(path);
}

Error DataStream::update_from_device_state(std::function<Error()> const& load)
{
    // The control mutex keeps the generator from starting until the record is applied; the
    // stream mutex keeps DSStartAcquisition from arming between the check and the load.
    std::lock_guard control(control_mutex_);
    // The generator starts and stops only under the control mutex: a running one refuses the load
    // here, without waiting for a frame it may be making, and a stop waits for nothing more.
    if (running_.load())
        return Error(GenTL::GC_ERR_BUSY, "Invalid state.");
    std::lock_guard handoff(handoff_mutex_);
    {
        std::lock_guard stream(stream_mutex());
        if (is_acquisition_running() || running_.load())
            return Error(GenTL::GC_ERR_BUSY, "Invalid state.");
        if (load) {
            if (auto error = load(); error.failed())
                return error;
        }
    }
    raise_settings_generation();
    store_and_wake(trigger_mode_, load_relaxed(record_.props.TriggerMode));
    update_FrameRate();
    if (auto error = install_source(record_.source_path()); error.failed()) {
        install_pattern_source();
        return error;
    }
    return {};
}

void DataStream::replace_source(std::unique_ptr<generator_source_base> source)
{
    // Under the stream mutex too: a consumer thread queueing buffers reaches the source there.
    {
        std::lock_guard stream(stream_mutex());
        source_.swap(source);
    }
    source.reset();
}

void DataStream::install_pattern_source()
{
    record_.set_source_path({});
    replace_source(create_pattern_generator_source(*this));
}

Error DataStream::install_source(std::string_view text)
{
    if (text.empty()) {
        install_pattern_source();
        return {};
    }
    auto const not_found = [&] {
        return GenTL::make_error_text(GenTL::GC_ERR_INVALID_PARAMETER, "Path is not a file or directory '{}'.", text);
    };
    std::error_code error;
    auto const path = std::filesystem::canonical(std::filesystem::path(text), error);
    if (error)
        return not_found();
    auto const status = std::filesystem::status(path, error);
    if (error)
        return not_found();
    auto made = std::filesystem::is_directory(status) ? create_image_dir_generator_source(*this, path)
                : std::filesystem::is_regular_file(status) ? create_image_file_generator_source(*this, path)
                                                           : GenTL::expected<std::unique_ptr<generator_source_base>>(
                                                                 GenTL::unexpected{not_found()});
    if (!made)
        return made.error();
    replace_source(std::move(*made));
    record_.set_source_path(path.string());
    return {};
}

// --- generic stream hooks --------------------------------------------------------------------

std::size_t DataStream::CalcPayloadSize()
{
    auto const& props = record_.props;
    auto const size = calc_img_full_size(
        {load_relaxed(props.Width), load_relaxed(props.Height)}, load_relaxed(props.PixelFormat), stream_row_alignment);
    return static_cast<std::size_t>(size.image_size) +
           chunk_trailer_size(load_relaxed(props.ChunkModeActive), load_relaxed(props.ChunkFrameIDActive),
               load_relaxed(props.ChunkTimeStampActive));
}

uint64_t DataStream::get_stats_transmission_drop_count() const
{
    return record_.test_features ? 42 : 0;
}

uint64_t DataStream::get_stats_transform_queue_overrun_count() const
{
    return record_.test_features ? 4242 : 0;
}

void DataStream::stop_acquisition_(bool)
{
    // The frame in hand is finished once the lock is ours. The generator lets go of it before it
    // waits for the next frame, so a stop never waits for that one to come due; the schedule is
    // the generator's own and goes on unchanged.
    std::lock_guard handoff(handoff_mutex_);
}

void DataStream::cancel_filling_buffers()
{
    std::lock_guard handoff(handoff_mutex_);
    if (!source_)
        return;
    for (auto* buffer : source_->take_held_buffers())
        requeue_filling_to_input(buffer);
}

GenTL::expected<std::shared_ptr<Buffer>> DataStream::create_buffer_instance(
    void* memory, std::size_t size, void* user_ptr)
{
    return GenTL::Producer::create_Buffer_with_trailing_chunk_data(std::endian::little, memory, size, user_ptr);
}

void DataStream::notify_input_queue_received_buffers()
{
    if (running_.load() && source_ && source_->is_push_model())
        move_input_queue_to_source();
}

void DataStream::move_input_queue_to_source()
{
    while (auto* buffer = fetch_buffer_from_input_queue_unlocked(false)) {
        if (!source_->push_free_buffer(buffer)) {
            requeue_filling_to_input(buffer);
            break;
        }
    }
}

Buffer* DataStream::try_fetch_free_buffer(bool count_underrun)
{
    return fetch_buffer_to_fill(count_underrun);
}

void DataStream::push_discarded_buffer(Buffer* buffer)
{
    queue_buffer_from_filling_to_output(buffer);
}

} // namespace VirtualCamera
