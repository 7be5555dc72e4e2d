#pragma once

// Frame sources: what fills the consumer's buffers of a virtual stream. A pull source makes its
// frame on the generator thread when asked for a finished buffer; a push source prepares frames
// ahead on its own thread into buffers the stream hands it, and the generator thread takes the
// oldest prepared one. Sources see their stream only through generator_sink_base.

#include "gentl_producer/buffers/buffer.h"
#include "gentl_producer/buffers/image_setup_info.h"
#include "gentl_producer/error.h"
#include "gentl_producer/expected.h"

#include "vornix_img_lib/image_types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace VirtualCamera {

class registered_device;

// What a frame source sees of its stream.
class generator_sink_base {
public:
    virtual ~generator_sink_base() = default;
    // The most recently queued buffer, being filled and with its frame data reset; null when the
    // input queue is empty (an underrun when counted).
    virtual GenTL::Producer::Buffer* try_fetch_free_buffer(bool count_underrun) = 0;
    // A buffer the source will not deliver itself; it reaches the output queue as it is.
    virtual void push_discarded_buffer(GenTL::Producer::Buffer* buffer) = 0;
    virtual registered_device& get_device_props_ref() = 0;
};

// The size a source's images have by themselves, and a second value of the source's own.
struct preferred_format {
    img::dim dim;
    uint64_t extra = 0;
};

class generator_source_base {
public:
    generator_source_base(bool push_model, generator_sink_base& sink) noexcept;
    virtual ~generator_source_base();
    generator_source_base(generator_source_base const&) = delete;
    generator_source_base& operator=(generator_source_base const&) = delete;

    // Offers a free buffer; false when the source takes none (the buffer stays with the caller).
    virtual bool push_free_buffer(GenTL::Producer::Buffer* buffer);
    virtual std::optional<preferred_format> query_preferred_format();
    virtual void stop_generator_();
    virtual GenTL::Error start_generator_(GenTL::Producer::ImageSetupInfo const& setup) = 0;
    // A filled buffer ready for delivery, or null.
    virtual GenTL::Producer::Buffer* try_acquire_finished_buffer_() = 0;
    // Every buffer the source holds, once the one being filled is done; the source keeps none.
    virtual std::vector<GenTL::Producer::Buffer*> take_held_buffers();

    // Stops the source and drops the device's transform context.
    void stop_generator();
    // Chunk layout id from the settings generation; the chunk trailer when chunk mode is on and
    // the buffer has none yet.
    void buffer_update_dynamic_info(GenTL::Producer::Buffer& buffer);
    // Frame id `frame`, time stamp now, then the image through the transform path (BGR24) or
    // copied as it is (already in the buffer's format).
    void transform_from_BGR8_and_fill_Buffer(img::img_descriptor const& image, GenTL::Producer::Buffer& buffer,
        uint64_t frame);
    void copy_img_to_Buffer(img::img_descriptor const& image, GenTL::Producer::Buffer& buffer, uint64_t frame);

    bool is_push_model() const noexcept { return push_model_; }
    // Written by the stream before every start.
    void set_image_setup(GenTL::Producer::ImageSetupInfo const& setup) noexcept { setup_ = setup; }
    GenTL::Producer::ImageSetupInfo const& image_setup() const noexcept { return setup_; }

protected:
    // Image setup, frame data cleared, marked complete.
    void prepare_buffer(GenTL::Producer::Buffer& buffer) const noexcept;
    registered_device& device() { return sink_.get_device_props_ref(); }

    bool const push_model_;
    generator_sink_base& sink_;
    GenTL::Producer::ImageSetupInfo setup_;
};

class pull_generator_source_base : public generator_source_base {
public:
    explicit pull_generator_source_base(generator_sink_base& sink) noexcept : generator_source_base(false, sink) {}

    // A buffer from the stream (an empty input queue counts an underrun), prepared for a frame.
    GenTL::Producer::Buffer* try_acquire_free_buffer();
};

class push_generator_source_base : public generator_source_base {
public:
    explicit push_generator_source_base(generator_sink_base& sink) noexcept : generator_source_base(true, sink) {}

    bool push_free_buffer(GenTL::Producer::Buffer* buffer) override;
    void stop_generator_() override;
    GenTL::Error start_generator_(GenTL::Producer::ImageSetupInfo const& setup) override;
    GenTL::Producer::Buffer* try_acquire_finished_buffer_() override;
    std::vector<GenTL::Producer::Buffer*> take_held_buffers() override;

    virtual GenTL::Error start_generator_thread_(GenTL::Producer::ImageSetupInfo const& setup) = 0;
    virtual void stop_generator_thread_() = 0;

protected:
    // Delivers a filled buffer (chunk layout id and trailer first), or hands it back to the
    // stream while stopping.
    void submit_filled_buffer(GenTL::Producer::Buffer* buffer);
    // Waits for a free buffer; null on stop. The buffer counts as in hand until it is submitted.
    GenTL::Producer::Buffer* acquire_wait_free_buffer(std::stop_token token);

private:
    std::condition_variable_any free_condition_;
    std::mutex free_mutex_;
    std::vector<GenTL::Producer::Buffer*> free_list_; // newest offered last, taken from the end
    std::atomic<bool> stopping_{false}; // written under free_mutex_
    bool buffer_in_hand_ = false; // the worker fills a buffer it took; guarded by free_mutex_
    std::mutex filled_mutex_;
    std::vector<GenTL::Producer::Buffer*> filled_list_; // newest first, taken from the end
};

// Factories.
std::unique_ptr<generator_source_base> create_pattern_generator_source(generator_sink_base& sink);
// -1008 "File not found or OpenCV cannot open it" when the file does not decode.
GenTL::expected<std::unique_ptr<generator_source_base>> create_image_file_generator_source(
    generator_sink_base& sink, std::filesystem::path const& path);
// -1009 "'{}' is not a directory" when the path names none.
GenTL::expected<std::unique_ptr<generator_source_base>> create_image_dir_generator_source(
    generator_sink_base& sink, std::filesystem::path const& path);

// A regular file with one of the extensions ".bmp", ".dib", ".jpg", ".jpeg", ".png", ".gif",
// ".tiff", compared exactly.
bool is_compatible_image_file(std::filesystem::path const& path);
inline bool is_image_file_generator_compatible(std::filesystem::path const& path)
{
    return is_compatible_image_file(path);
}

} // namespace VirtualCamera
