#pragma once

// The image and timing rules of a virtual stream: image size and row padding of a PFNC format,
// the stream's pixel formats, the chunk trailer size, the resulting frame rate and the frame
// period it gives, and the bounds every stored setting keeps.

#include "gentl_producer/buffers/image_setup_info.h"
#include "gentl_producer/error.h"

#include "vornix_img_lib/image_types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace VirtualCamera {

// Size of one image in a buffer.
struct img_full_size {
    uint64_t image_size = 0; // pitch x height
    uint32_t pitch = 0; // row bytes, padding included
    int32_t padding = 0; // pitch minus the row's pixel bytes

    friend bool operator==(img_full_size const&, img_full_size const&) = default;
};

// Bits per pixel from the PFNC code (its third byte); line bytes = bits x width / 8 truncated,
// rounded up to a multiple of `alignment` (none for 0). Negative sizes count as 0.
img_full_size calc_img_full_size(img::dim dim, uint32_t pfnc, int alignment) noexcept;
img_full_size calc_img_full_size(GenTL::Producer::ImageSetupInfo const& setup, int alignment) noexcept;

// Row alignment of every stream image.
inline constexpr int stream_row_alignment = 4;

// The PFNC codes a stream produces, in the order of the PixelFormat feature.
std::span<uint32_t const> supported_pixel_formats() noexcept;
bool is_supported_pixel_format(uint32_t pfnc) noexcept;

// The image setup of a size and format: row padding and image size at the stream alignment.
GenTL::Producer::ImageSetupInfo make_image_setup(uint32_t width, uint32_t height, uint32_t pfnc) noexcept;

// Chunk selector values.
inline constexpr uint32_t chunk_id_timestamp = 14;
inline constexpr uint32_t chunk_id_frame_id = 25;

// Bytes of the chunk trailer: 8 for the image tag, 16 per enabled chunk; 0 without chunk mode.
std::size_t chunk_trailer_size(bool chunk_mode, bool frame_id, bool timestamp) noexcept;

// Inputs of the resulting frame rate.
struct frame_rate_inputs {
    float acquisition_frame_rate = 30.0f;
    double exposure_time_us = 0.0; // > 0 caps the rate at 1e6 / exposure
    int32_t throughput_limit_mode = 1; // 0 (On) caps the rate at limit / payload
    int64_t throughput_limit = 0; // bytes per second
    uint64_t payload_size = 0;
};

// The lowest of the requested rate and the caps; a NaN operand is ignored by each minimum.
float resulting_frame_rate(frame_rate_inputs const& in) noexcept;

// Frame period in nanoseconds: 1e9 / rate divided in float, clamped to [1, 2^63) and truncated.
// None for a rate that is NaN, zero or negative (no frames are made then).
std::optional<int64_t> frame_period_ns(float rate) noexcept;

// Bounds of the stored image settings: width and height 1 to 8192 (every image length then fits
// 32 bits), a supported pixel format, a finite frame rate above 0. -1019 naming the value.
inline constexpr int64_t max_image_dimension = 8192;
GenTL::Error check_width(int64_t width) noexcept;
GenTL::Error check_height(int64_t height) noexcept;
GenTL::Error check_pixel_format(uint32_t pfnc) noexcept;
GenTL::Error check_frame_rate(float rate) noexcept;

} // namespace VirtualCamera
