/*
 * Checks the trailer's bytes at fixed offsets and through the buffer's own chunk parser. Each case
 * builds a filled_buffer whose size filled ends at the image, appends a trailer and reads the
 * memory back with read_le. The cases cover the four on/off pairings of the optional chunks, a
 * large image and buffers with too little room.
 */
#include "virtual_camera/generator/chunk_trailer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace {

using namespace VirtualCamera;

template <class T>
T read_le(std::vector<std::byte> const& bytes, std::size_t offset)
{
    // Built from single bytes, so the offset needs no alignment and the host's byte order plays no
    // part.
    T value = 0;
    for (std::size_t i = 0; i < sizeof value; ++i)
        value |= static_cast<T>(std::to_integer<uint8_t>(bytes[offset + i])) << (8 * i);
    return value;
}

struct filled_buffer {
    explicit filled_buffer(std::size_t size, uint64_t image_size) : memory(size)
    {
        buffer = GenTL::Producer::create_Buffer_with_trailing_chunk_data(
            std::endian::little, memory.data(), memory.size(), nullptr).value();
        buffer->reset(); // as the stream does when it hands the buffer out
        buffer->data_size = image_size;
        buffer->size_filled = image_size;
        buffer->frame_id = 0x0102030405060708;
        buffer->timestamp = 0x1112131415161718;
        buffer->completion = GenTL::Producer::buffer_completion_complete;
    }
    // Declared before the buffer that points into it, so it is destroyed after it; resizing it
    // could leave the buffer with a stale address.
    std::vector<std::byte> memory;
    std::shared_ptr<GenTL::Producer::Buffer> buffer;
};

TEST(ChunkTrailer, LayoutsReadFromTheBack)
{
    struct row {
        chunk_selection chunks;
        std::size_t length;
    };
    for (auto const r : {row{{true, true}, 40}, row{{false, true}, 24}, row{{true, false}, 24}, row{{false, false}, 8}}) {
        // Exactly as large as image and trailer together, which the room check must still accept.
        filled_buffer b(100 + r.length, 100);
        append_chunk_trailer(*b.buffer, r.chunks);
        EXPECT_EQ(b.buffer->size_filled, 100 + r.length);
        EXPECT_TRUE(b.buffer->contains_chunk_data);
        EXPECT_EQ(read_le<uint32_t>(b.memory, 100), chunk_tag_image);
        EXPECT_EQ(read_le<uint32_t>(b.memory, 104), 100u);
        std::size_t at = 108;
        if (r.chunks.frame_id) {
            EXPECT_EQ(read_le<uint64_t>(b.memory, at), 0x0102030405060708u);
            EXPECT_EQ(read_le<uint32_t>(b.memory, at + 8), chunk_tag_frame_id);
            EXPECT_EQ(read_le<uint32_t>(b.memory, at + 12), 8u);
            // Data, id and length take 8 + 4 + 4 bytes, so the time stamp chunk starts at 124, or
            // at 108 without this one.
            at += 16;
        }
        if (r.chunks.timestamp) {
            EXPECT_EQ(read_le<uint64_t>(b.memory, at), 0x1112131415161718u);
            EXPECT_EQ(read_le<uint32_t>(b.memory, at + 8), chunk_tag_timestamp);
            EXPECT_EQ(read_le<uint32_t>(b.memory, at + 12), 8u);
        }

        // The buffer's own parser finds the image and the enabled chunks.
        std::size_t count = 0;
        ASSERT_TRUE(b.buffer->GetBufferChunkData(nullptr, count).ok());
        EXPECT_EQ(count, 1u + r.chunks.frame_id + r.chunks.timestamp);
    }
}

TEST(ChunkTrailer, FullHdBgrWithBothChunks)
{
    constexpr uint64_t image = 1920ull * 1080 * 3;
    filled_buffer b(image + 40, image);
    append_chunk_trailer(*b.buffer, {true, true});
    EXPECT_EQ(b.buffer->size_filled, 6'220'840u);
    // After the image come 8 bytes of image tag, 16 of frame id chunk and 8 of time stamp data,
    // which puts this id at 32.
    EXPECT_EQ(read_le<uint32_t>(b.memory, image + 32), chunk_tag_timestamp);
    EXPECT_EQ(read_le<uint32_t>(b.memory, image + 36), 8u);
    EXPECT_EQ(read_le<uint32_t>(b.memory, 6'220'800), 0x12340001u);
    EXPECT_EQ(read_le<uint32_t>(b.memory, 6'220'804), 6'220'800u);
}

TEST(ChunkTrailer, BufferWithoutRoomGetsNoTrailerAndIsIncomplete)
{
    // One byte short, no room at all, and fewer bytes than the image.
    for (std::size_t size : {100u + 39u, 100u, 50u}) {
        filled_buffer b(size, 100);
        b.buffer->size_filled = std::min<uint64_t>(100, size);
        auto const before = b.memory;
        append_chunk_trailer(*b.buffer, {true, true});
        EXPECT_EQ(b.memory, before) << size;
        EXPECT_FALSE(b.buffer->contains_chunk_data);
        EXPECT_EQ(b.buffer->completion, GenTL::Producer::buffer_completion_incomplete);
    }
}

} // namespace
