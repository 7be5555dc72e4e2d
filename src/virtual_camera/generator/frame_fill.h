#pragma once

// The frame path as the sources use it: one source image into one buffer whose image fields are
// set, either through the transform path (8-bit BGR) or copied as it is (already in the
// buffer's format); and the time stamp of a frame.

#include "gentl_producer/buffers/buffer.h"

#include "vornix_img_lib/image_types.h"

#include <cstdint>

namespace VirtualCamera {

struct genicam_provided_properties;
struct runtime_properties;

uint64_t frame_timestamp() noexcept;
void fill_from_bgr24(runtime_properties& runtime, genicam_provided_properties const& props,
    img::img_descriptor const& image, GenTL::Producer::Buffer& buffer);
void fill_as_is(genicam_provided_properties const& props, img::img_descriptor const& image,
    GenTL::Producer::Buffer& buffer);

} // namespace VirtualCamera
