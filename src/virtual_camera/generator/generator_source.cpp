/*
 * Moves buffers between a stream and the source that fills them, and stamps each frame's id, time
 * and chunk data. A pull source fetches a buffer from the sink when it needs one. In a push
 * source, buffers go from push_free_buffer to the free list, to the worker through
 * acquire_wait_free_buffer, and by submit_filled_buffer to the filled list, where
 * try_acquire_finished_buffer_ picks them up. The two lists have their own mutexes, and the
 * stopping and in-hand flags let a stop or take_held_buffers account for the buffer the worker is
 * filling.
 */
#include "virtual_camera/generator/generator_source.h"

#include "virtual_camera/generator/chunk_trailer.h"
#include "virtual_camera/registered_device.h"
#include "virtual_camera/transform/frame_transform.h"
#include "virtual_camera/transform/transform_context.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace VirtualCamera {

using GenTL::Producer::Buffer;

generator_source_base::generator_source_base(bool push_model, generator_sink_base& sink) noexcept
    : push_model_(push_model), sink_(sink)
{
}

generator_source_base::~generator_source_base() = default;

bool generator_source_base::push_free_buffer(Buffer*)
{
    return false;
}

std::optional<preferred_format> generator_source_base::query_preferred_format()
{
    return std::nullopt;
}

void generator_source_base::stop_generator_() {}

std::vector<Buffer*> generator_source_base::take_held_buffers()
{
    return {};
}

void generator_source_base::stop_generator()
{
    stop_generator_();
    auto& runtime = device().runtime;
    // Declared outside the locked block, so if this is the last reference the context is destroyed
    // after the mutex is released. The source is stopped first, so its worker is done with the
    // context by then.
    std::shared_ptr<transform::context> dropped;
    {
        std::lock_guard lock(runtime.transform_mutex);
        dropped = std::move(runtime.transform_context);
    }
}

void generator_source_base::buffer_update_dynamic_info(Buffer& buffer)
{
    auto& record = device();
    buffer.chunk_layout_id = static_cast<uint64_t>(record.runtime.settings_generation.load(std::memory_order_relaxed));
    auto const& props = record.props;
    // The flag prevents a second trailer: size filled already includes the first one, so another
    // would land behind it.
    if (!buffer.contains_chunk_data && load_relaxed(props.ChunkModeActive))
        append_chunk_trailer(buffer, {load_relaxed(props.ChunkFrameIDActive), load_relaxed(props.ChunkTimeStampActive)});
}

void generator_source_base::transform_from_BGR8_and_fill_Buffer(
    img::img_descriptor const& image, Buffer& buffer, uint64_t frame)
{
    // Id and time stamp are set before the fill; the chunk trailer later copies these same fields.
    buffer.frame_id = frame;
    buffer.timestamp = timestamp();
    auto& record = device();
    transform_BGR24_img_to_Buffer(record.runtime, record.props, image, buffer);
}

void generator_source_base::copy_img_to_Buffer(img::img_descriptor const& image, Buffer& buffer, uint64_t frame)
{
    buffer.frame_id = frame;
    buffer.timestamp = timestamp();
    copy_img_to_GenTLBuffer(device().props, image, buffer);
}

// Buffers are reused, so what the last frame left must go: a chunk flag still set would suppress
// the new trailer. Completion starts as complete, and a later step that fails has to change it.
void generator_source_base::prepare_buffer(Buffer& buffer) const noexcept
{
    buffer.width = setup_.width;
    buffer.height = setup_.height;
    buffer.x_padding = setup_.x_padding;
    buffer.pixel_format = setup_.pixel_format;
    buffer.pixel_format_namespace = setup_.pixel_format_namespace;
    buffer.data_size = setup_.image_size;
    buffer.frame_id = 0;
    buffer.timestamp = 0;
    buffer.chunk_layout_id = 0;
    buffer.size_filled = 0;
    buffer.contains_chunk_data = false;
    buffer.completion = GenTL::Producer::buffer_completion_complete;
}

Buffer* pull_generator_source_base::try_acquire_free_buffer()
{
    auto* buffer = sink_.try_fetch_free_buffer(true);
    if (buffer)
        prepare_buffer(*buffer);
    return buffer;
}

// --- push sources ----------------------------------------------------------------------------

bool push_generator_source_base::push_free_buffer(Buffer* buffer)
{
    {
        std::lock_guard lock(free_mutex_);
        // Tested under the mutex that a stop holds to set the flag: a buffer is either in the list
        // before the stop empties it, or refused and left with the caller.
        if (stopping_.load())
            return false;
        free_list_.push_back(buffer);
    }
    free_condition_.notify_all();
    return true;
}

Buffer* push_generator_source_base::acquire_wait_free_buffer(std::stop_token token)
{
    std::unique_lock lock(free_mutex_);
    free_condition_.wait(lock, token, [this] { return stopping_.load() || !free_list_.empty(); });
    // The wait also ends when the token is stopped, and then the list may be empty.
    if (stopping_.load() || free_list_.empty())
        return nullptr;
    auto* buffer = free_list_.back();
    free_list_.pop_back();
    // Set under the same lock as the removal, so take_held_buffers cannot find the buffer missing
    // from the list and not yet in hand.
    buffer_in_hand_ = true;
    prepare_buffer(*buffer);
    return buffer;
}

void push_generator_source_base::submit_filled_buffer(Buffer* buffer)
{
    // Must come before the buffer is listed, since the generator thread may take it from there at
    // once.
    buffer_update_dynamic_info(*buffer);
    // A stop sets the flag before it joins the worker and takes the lists afterwards, so the
    // buffer is either handed back here or found in the list.
    bool const stopping = stopping_.load();
    if (stopping) {
        sink_.push_discarded_buffer(buffer);
    } else {
        std::lock_guard lock(filled_mutex_);
        // Inserting at the front and taking from the back delivers in order: frames 1, 2, 3 are
        // held as 3, 2, 1, and 1 leaves first.
        filled_list_.insert(filled_list_.begin(), buffer);
    }
    {
        std::lock_guard lock(free_mutex_);
        // Cleared only after the buffer has been handed on, so whoever waits for this flag then
        // finds it in the filled list. All waiters are woken because the worker and
        // take_held_buffers share the condition.
        buffer_in_hand_ = false;
    }
    free_condition_.notify_all();
}

Buffer* push_generator_source_base::try_acquire_finished_buffer_()
{
    std::lock_guard lock(filled_mutex_);
    if (filled_list_.empty())
        return nullptr;
    auto* buffer = filled_list_.back();
    filled_list_.pop_back();
    return buffer;
}

GenTL::Error push_generator_source_base::start_generator_(GenTL::Producer::ImageSetupInfo const& setup)
{
    {
        // Cleared before the thread starts; otherwise its first wait for a buffer would return
        // null.
        std::lock_guard lock(free_mutex_);
        stopping_.store(false);
    }
    return start_generator_thread_(setup);
}

void push_generator_source_base::stop_generator_()
{
    {
        // Setting the flag under the mutex keeps the worker from missing the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard lock(free_mutex_);
        stopping_.store(true);
    }
    free_condition_.notify_all();
    stop_generator_thread_();
    // The lists are emptied into locals first, so the sink is called with neither mutex held.
    std::vector<Buffer*> free;
    std::vector<Buffer*> filled;
    {
        std::lock_guard lock(free_mutex_);
        free.swap(free_list_);
        buffer_in_hand_ = false;
    }
    {
        std::lock_guard lock(filled_mutex_);
        filled.swap(filled_list_);
    }
    for (auto* buffer : free)
        sink_.push_discarded_buffer(buffer);
    for (auto* buffer : filled)
        sink_.push_discarded_buffer(buffer);
}

std::vector<Buffer*> push_generator_source_base::take_held_buffers()
{
    std::vector<Buffer*> held;
    {
        std::unique_lock lock(free_mutex_);
        // The free list is taken under the same lock that saw no buffer in hand, so the worker
        // cannot pick up another in between. A worker must submit each buffer it took, or this
        // wait goes on.
        free_condition_.wait(lock, [this] { return !buffer_in_hand_; });
        held.swap(free_list_);
    }
    std::lock_guard lock(filled_mutex_);
    held.insert(held.end(), filled_list_.begin(), filled_list_.end());
    filled_list_.clear();
    return held;
}

bool is_compatible_image_file(std::filesystem::path const& path)
{
    static constexpr std::array<std::string_view, 7> extensions{
        ".bmp", ".dib", ".jpg", ".jpeg", ".png", ".gif", ".tiff"};
    std::error_code error;
    // With the error code overload, a missing or unreadable path gives false instead of an
    // exception.
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    // A copy is needed here, because extension() returns a temporary path that is gone after this
    // statement.
    auto const extension = path.extension().native();
    // The case counts, so "a.PNG" is refused, and so is "a.tif".
    return std::find(extensions.begin(), extensions.end(), std::string_view(extension)) != extensions.end();
}

} // namespace VirtualCamera
