// Image sources: one image file sent with every frame, and each image of a directory in turn,
// decoded ahead on the directory source's own thread.

#include "virtual_camera/generator/generator_source.h"
#include "virtual_camera/generator/image_decode.h"

#include "virtual_camera/registered_device.h"
#include "virtual_camera/transform/cv_image.h"

#include "gentl_producer/util/module_lifetime.h"

#include <bit>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace VirtualCamera {

namespace {

using GenTL::Producer::Buffer;

// Two ways of delivering frames meet here. The single-image source is pulled: its picture is
// decoded once by its factory function, and a frame is made only when a finished buffer is asked
// for. The directory source pushes from a worker thread that lists, decodes, fills and submits
// until its stop token is set. Both mark a buffer incomplete when filling it throws, and still
// hand it on.
class image_file_generator_source final : public pull_generator_source_base {
public:
    image_file_generator_source(generator_sink_base& sink, cv::Mat image)
        : pull_generator_source_base(sink), image_(std::move(image))
    {
    }

    std::optional<preferred_format> query_preferred_format() override
    {
        return preferred_format{get_dim(image_), 0};
    }

    GenTL::Error start_generator_(GenTL::Producer::ImageSetupInfo const&) override
    {
        frame_counter_ = 0;
        return {};
    }

    Buffer* try_acquire_finished_buffer_() override
    {
        auto* buffer = try_acquire_free_buffer();
        if (!buffer)
            return nullptr;
        try {
            // The counter goes up before the transform is entered, so a transform that throws
            // still uses up its number: if frame 3 fails, the next is 4. With no free buffer this
            // line isn't reached and no number is lost.
            transform_from_BGR8_and_fill_Buffer(to_img_descr(image_, img::fourcc::BGR3), *buffer, frame_counter_++);
        } catch (...) {
            buffer->completion = GenTL::Producer::buffer_completion_incomplete;
        }
        return buffer;
    }

private:
    cv::Mat image_;
    uint64_t frame_counter_ = 0;
};

class directory_image_generator final : public push_generator_source_base {
public:
    directory_image_generator(generator_sink_base& sink, std::filesystem::path directory)
        : push_generator_source_base(sink), directory_(std::move(directory))
    {
    }
    // The thread uses directory_ and the base's buffers, so it has to end before either is
    // destroyed.
    ~directory_image_generator() override { stop_generator_thread_(); }

    std::optional<preferred_format> query_preferred_format() override
    {
        std::error_code error;
        // With the error_code overloads, a directory that can't be listed ends the loop instead of
        // throwing. The listing order is unspecified, so the format is that of whichever image
        // happens to decode first.
        for (std::filesystem::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
            if (!is_compatible_image_file(it->path()))
                continue;
            auto const image = decode_bgr(it->path());
            if (image.empty())
                continue;
            if (image.cols == 0 || image.rows == 0)
                return std::nullopt;
            return preferred_format{get_dim(image), std::bit_cast<uint64_t>(1.0)};
        }
        return std::nullopt;
    }

    GenTL::Error start_generator_thread_(GenTL::Producer::ImageSetupInfo const&) override
    {
        try {
            worker_ = GenTL::Producer::Util::start_module_thread<std::jthread>(
                [this](std::stop_token token) { run(token); });
        } catch (std::exception const& e) {
            return GenTL::make_error_text(
                GenTL::GC_ERR_RESOURCE_EXHAUSTED, "Failed to start the image directory thread: {}", e.what());
        }
        return {};
    }

    // The stop request must precede the join, since run() loops until it sees one. A second call
    // finds nothing joinable and does nothing, so the destructor may follow an explicit stop.
    void stop_generator_thread_() override
    {
        if (worker_.joinable()) {
            worker_.request_stop();
            worker_.join();
        }
    }

private:
    void run(std::stop_token token) noexcept
    {
        uint64_t frame = 0;
        while (!token.stop_requested()) {
            uint64_t const first = frame;
            try {
                pass(token, frame);
            } catch (...) {
                // A failing listing ends the pass like an unlistable directory.
            }
            // pass() advances frame through its reference, so an unchanged value means nothing was
            // submitted. Starting at 5, three images give 8 and the next pass begins at once; no
            // readable image leaves 5 and leads to the pause.
            if (frame == first)
                wait_before_next_pass(token);
        }
    }

    // One pass over the directory in listing order; a stop ends it early.
    void pass(std::stop_token const& token, uint64_t& frame)
    {
        std::error_code error;
        for (std::filesystem::directory_iterator it(directory_, error), end;
             !error && it != end && !token.stop_requested(); it.increment(error)) {
            auto const path = it->path();
            if (!is_compatible_image_file(path))
                continue;
            auto const image = decode_bgr(path, token);
            if (image.empty())
                continue;
            // The buffer is requested only after decoding, so none is held during that work or
            // taken for an unreadable file.
            auto* buffer = acquire_wait_free_buffer(token);
            if (!buffer)
                return;
            try {
                transform_from_BGR8_and_fill_Buffer(to_img_descr(image, img::fourcc::BGR3), *buffer, frame);
            } catch (...) {
                buffer->completion = GenTL::Producer::buffer_completion_incomplete;
            }
            // A buffer whose filling failed is submitted too, and counts as a frame. Its
            // incomplete mark has to be set before this call.
            submit_filled_buffer(buffer);
            ++frame;
        }
    }

    // After a pass that delivered nothing: a pause instead of listing and decoding again at once.
    static void wait_before_next_pass(std::stop_token const& token)
    {
        std::mutex mutex;
        std::condition_variable_any condition;
        std::unique_lock lock(mutex);
        // Nothing notifies this condition and the predicate stays false, so the wait ends after
        // 100 ms or as soon as a stop is requested. A plain sleep would hold up the join.
        condition.wait_for(lock, token, std::chrono::milliseconds(100), [] { return false; });
    }

    std::filesystem::path const directory_;
    std::jthread worker_;
};

} // namespace

GenTL::expected<std::unique_ptr<generator_source_base>> create_image_file_generator_source(
    generator_sink_base& sink, std::filesystem::path const& path)
{
    std::string why_not;
    auto image = decode_bgr(path, {}, &why_not);
    if (image.empty())
        return GenTL::make_unexpected_text(
            GenTL::GC_ERR_NO_DATA, "File not found or OpenCV cannot open it ('{}': {})", path.string(), why_not);
    return std::unique_ptr<generator_source_base>(std::make_unique<image_file_generator_source>(sink, std::move(image)));
}

GenTL::expected<std::unique_ptr<generator_source_base>> create_image_dir_generator_source(
    generator_sink_base& sink, std::filesystem::path const& path)
{
    std::error_code error;
    // A missing path or a failed query also yields false and gets this error. An empty directory
    // is accepted: it has no preferred format and delivers no frames until a later pass finds an
    // image.
    if (!std::filesystem::is_directory(path, error))
        return GenTL::make_unexpected_text(GenTL::GC_ERR_INVALID_PARAMETER, "'{}' is not a directory", path.string());
    return std::unique_ptr<generator_source_base>(std::make_unique<directory_image_generator>(sink, path));
}

} // namespace VirtualCamera
