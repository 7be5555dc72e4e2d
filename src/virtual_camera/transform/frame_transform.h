#pragma once

// A source image becomes the content of one consumer buffer: the device's simulated effects on a
// BGR24 image, conversion into the buffer's pixel format, placement by OffsetX / OffsetY and the
// optional overlay text.
//
// The buffer's image fields (width, height, x padding, PFNC pixel format) are set before. The
// entry points write its memory, its size filled and, when the image could not be written (no
// conversion for the pair, a copy between different types, a buffer smaller than the image), mark
// it incomplete. Nothing is ever written past the buffer's size.

#include "virtual_camera/device_properties.h"
#include "virtual_camera/transform/transform_context.h"

#include "gentl_producer/buffers/buffer.h"
#include "vornix_img_lib/image_types.h"

#include <array>
#include <cstdint>

namespace VirtualCamera {

// The destination image of a buffer: the code of its PFNC format, its size, line pitch x padding
// + line bytes and plane 0 at its memory. Without planes when the format or size cannot be
// described.
img::img_descriptor to_img_descr(GenTL::Producer::Buffer const& buffer) noexcept;
img::dim get_dim(GenTL::Producer::Buffer const& buffer) noexcept;

// Steady clock in nanoseconds (buffer time stamps).
std::uint64_t timestamp() noexcept;

// For a BGR24 source: effects (when GeneratorTransformEnable is on), conversion, offsets and
// overlay, under the device's transform mutex; creates the device's transform context when it
// has none.
void transform_BGR24_img_to_Buffer(runtime_properties& runtime, genicam_provided_properties const& properties,
                                   img::img_descriptor const& source, GenTL::Producer::Buffer& buffer);

// For a source already in the buffer's format and size: offsets and a copy only. No lock.
void copy_img_to_GenTLBuffer(genicam_provided_properties const& properties, img::img_descriptor const& source,
                             GenTL::Producer::Buffer& buffer) noexcept;

// Decimation (before binning, which it overrides) or binning as picking every n-th pixel into
// the top left of `destination`, the rest zero; otherwise a plain copy. Both BGR24, same size.
// Factors below 1 act as 1.
void apply_driver_transform_copy(genicam_provided_properties const& properties, img::img_descriptor const& source,
                                 img::img_descriptor const& destination) noexcept;

// In place on a BGR24 image: mirroring, flat field (while VignetteEnable is set and the context
// holds a gain map), then black level, gamma and gain through one byte table.
void apply_driver_transform(transform::context& context, genicam_provided_properties const& properties,
                            img::img_descriptor& image) noexcept;

namespace transform {

// Black level (limited to -255..255), then gamma, then gain in decibels, as one table over the
// byte values: entry v is what the three steps make of v. A gamma of 1 or a gain of 0 leaves its
// step out, and so does NaN; every intermediate value is limited to 0..255 and truncated.
std::array<std::uint8_t, 256> make_byte_table(int black_level, double gamma, double gain) noexcept;

} // namespace transform

} // namespace VirtualCamera
