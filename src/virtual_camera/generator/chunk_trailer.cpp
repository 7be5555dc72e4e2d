/*
 * Appends the image tag and then the enabled chunks behind a buffer's filled bytes, each write
 * returning the position where the next one starts.
 */
#include "virtual_camera/generator/chunk_trailer.h"

#include "virtual_camera/stream_settings.h"


namespace VirtualCamera {

namespace {

template <class T>
std::byte* put_le(std::byte* out, T value) noexcept
{
    // Shifting the value gives the same byte order on any host: 0x12340001 is stored as 01 00 34
    // 12.
    for (std::size_t i = 0; i < sizeof value; ++i)
        out[i] = static_cast<std::byte>(value >> (8 * i));
    return out + sizeof value;
}

std::byte* put_chunk(std::byte* out, uint64_t data, uint32_t tag) noexcept
{
    out = put_le(out, data);
    out = put_le(out, tag);
    return put_le(out, uint32_t{8});
}

} // namespace

void append_chunk_trailer(GenTL::Producer::Buffer& buffer, chunk_selection chunks) noexcept
{
    std::size_t const length = chunk_trailer_size(true, chunks.frame_id, chunks.timestamp);
    uint64_t const offset = buffer.size_filled;
    // The first test keeps the unsigned subtraction from wrapping. With 139 bytes and 100 filled,
    // 39 are left, too few for a 40-byte trailer.
    if (offset > buffer.size() || buffer.size() - offset < length) {
        buffer.completion = GenTL::Producer::buffer_completion_incomplete;
        return;
    }
    auto* out = static_cast<std::byte*>(buffer.base()) + offset;
    out = put_le(out, chunk_tag_image);
    out = put_le(out, static_cast<uint32_t>(buffer.data_size));
    if (chunks.frame_id)
        out = put_chunk(out, buffer.frame_id, chunk_tag_frame_id);
    if (chunks.timestamp)
        put_chunk(out, buffer.timestamp, chunk_tag_timestamp);
    buffer.size_filled = offset + length;
    buffer.contains_chunk_data = true;
}

} // namespace VirtualCamera
