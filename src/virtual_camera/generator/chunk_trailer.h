#pragma once

// The chunk trailer written after the image: each chunk's data followed by its tag (32-bit id,
// 32-bit data length), little-endian, read from the back. The image tag comes first and names
// the image size; then the frame id and the time stamp chunks when enabled.

#include "gentl_producer/buffers/buffer.h"

#include <cstddef>
#include <cstdint>

namespace VirtualCamera {

inline constexpr uint32_t chunk_tag_image = 0x12340001;
inline constexpr uint32_t chunk_tag_frame_id = 0x12340003;
inline constexpr uint32_t chunk_tag_timestamp = 0x12340002;

struct chunk_selection {
    bool frame_id = true;
    bool timestamp = true;
};

// Appends the trailer at the buffer's size filled, from its data size, frame id and time stamp;
// then size filled grows by the trailer (8, 24 or 40 bytes) and the buffer reports chunk data.
// A buffer too small for image and trailer gets none and is marked incomplete.
void append_chunk_trailer(GenTL::Producer::Buffer& buffer, chunk_selection chunks) noexcept;

} // namespace VirtualCamera
