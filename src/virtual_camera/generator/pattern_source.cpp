// The test-pattern source: renders the moving pattern into one internal image per acquisition,
// either as 8-bit BGR for the transform path or directly in the stream's format.

#include "virtual_camera/generator/generator_source.h"

#include "virtual_camera/registered_device.h"

#include "generate_images/internal_image_generate.h"
#include "virtual_camera/transform/pattern_gen.h"
#include "vornix_img_lib/pfnc_mapping.h"
#include "vornix_img_pipe/transform_pipe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace VirtualCamera {

namespace {

using GenTL::Producer::Buffer;

// Formats the pattern is rendered in directly even when the transform path is on: the polarized
// formats, whose effects the path does not simulate, and every format no conversion from BGR
// reaches (the ADI formats), which would otherwise stay black.
bool pattern_renders_directly(img::fourcc target) noexcept
{
    using enum img::fourcc;
    static constexpr std::array polarized{P180, P280, P116, P216, P1CP, P2CP, P1Cp, P2Cp};
    if (std::find(polarized.begin(), polarized.end(), target) != polarized.end())
        return true;
    // BGR into BGR is a plain copy on the transform path.
    return target != BGR3 && !img_pipe::get_transform_support_info(target, BGR3).valid;
}

class pattern_generator_source final : public pull_generator_source_base {
public:
    using pull_generator_source_base::pull_generator_source_base;

    void stop_generator_() override
    {
        memory_.reset();
        image_ = {};
    }

    GenTL::Error start_generator_(GenTL::Producer::ImageSetupInfo const& setup) override
    {
        frame_counter_ = 0;
        auto const target = img_lib::pfnc::pfnc_to_fourcc(setup.pixel_format);
        img::dim const dim{static_cast<int>(setup.width), static_cast<int>(setup.height)};
        bool const bgr = load_relaxed(device().props.GeneratorTransformEnable) && !pattern_renders_directly(target);
        auto const type = img::make_img_type(bgr ? img::fourcc::BGR3 : target, dim);
        auto const length = static_cast<std::size_t>(std::max(type.buffer_length, 0));
        // Zeroed, so that frames sent before any rendering are black.
        memory_.reset(new (std::nothrow) std::byte[std::max<std::size_t>(length, 1)]());
        if (!memory_)
            return GenTL::make_error_text(
                GenTL::GC_ERR_RESOURCE_EXHAUSTED, "Failed to allocate {} bytes for the test pattern", length);
        image_ = img::make_img_desc_from_linear_memory(type, memory_.get());
        return {};
    }

    Buffer* try_acquire_finished_buffer_() override
    {
        auto* buffer = try_acquire_free_buffer();
        if (!buffer)
            return nullptr;
        uint64_t const frame = frame_counter_++;
        auto const& props = device().props;
        bool const new_data = load_relaxed(props.GenerateNewData);
        try {
            if (load_relaxed(props.GeneratorTransformEnable) && image_.fourcc == img::fourcc::BGR3) {
                if (new_data)
                    transform::generate_opt_BGR24(image_, frame);
                transform_from_BGR8_and_fill_Buffer(image_, *buffer, frame);
            } else {
                if (new_data)
                    GenerateImages::fill_buffer(image_, frame);
                copy_img_to_Buffer(image_, *buffer, frame);
            }
        } catch (...) {
            buffer->completion = GenTL::Producer::buffer_completion_incomplete;
        }
        return buffer;
    }

private:
    uint64_t frame_counter_ = 0;
    std::unique_ptr<std::byte[]> memory_;
    img::img_descriptor image_;
};

} // namespace

std::unique_ptr<generator_source_base> create_pattern_generator_source(generator_sink_base& sink)
{
    return std::make_unique<pattern_generator_source>(sink);
}

} // namespace VirtualCamera
