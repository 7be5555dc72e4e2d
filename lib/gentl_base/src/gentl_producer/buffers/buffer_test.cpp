/*
 * Checks how buffers are created, how they answer info queries, what a reset clears, and how
 * chunks are found from the end of the filled data. Small helpers build byte images with known
 * trailers and wrap them in buffers; the tests then set the public fields that describe a
 * delivered frame and compare the answers. A trailer is parsed when it is queried and a failure is
 * kept, so a test sets the fields before its first query and calls reset() to get a fresh parse.
 * The parser and its mapping from results to errors are also called directly, without a buffer.
 */
#include "gentl_producer/buffers/buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

// Appends a chunk tag (id, length) in `order` at `offset` of `memory`; returns the end offset.
std::size_t put_tag(std::vector<std::byte>& memory, std::size_t offset, uint32_t id, uint32_t length,
    std::endian order = std::endian::little)
{
    // The ID and the length are separate 32-bit words, so each is swapped on its own, and only
    // when the wanted order differs from the host's.
    if (order != std::endian::native) {
        id = __builtin_bswap32(id);
        length = __builtin_bswap32(length);
    }
    // memcpy is used because the offset may be odd, as in UnalignedChunkLengths, where a store
    // through a uint32_t pointer would be misaligned.
    std::memcpy(memory.data() + offset, &id, 4);
    std::memcpy(memory.data() + offset + 4, &length, 4);
    // The result points just past the tag, where the next chunk's data starts. The caller adds
    // that chunk's length to reach the place of its tag.
    return offset + 8;
}

// The trailer the virtual camera writes: image chunk A of W bytes, then two 8-byte chunks B and C.
constexpr uint32_t W = 64, A = 0x12340001, B = 0x12340003, C = 0x12340002;

// Each tag follows its chunk's data. With W = 64, A's data is at 0 and its tag at 64, B's data is
// at 72 and its tag at 80, C's data is at 88 and its tag at 96, so the trailer ends at 104, which
// is W + 40.
std::vector<std::byte> three_chunk_image(std::endian order = std::endian::little)
{
    // The 16 spare bytes make the vector 120 bytes long while the trailer ends at 104. A parser
    // that started from the buffer's end instead of the filled size would look for the last tag in
    // the wrong place.
    std::vector<std::byte> memory(W + 40 + 16);
    auto offset = put_tag(memory, W, A, W, order);
    offset = put_tag(memory, offset + 8, B, 8, order);
    put_tag(memory, offset + 8, C, 8, order);
    return memory;
}

// The vector is taken by reference because its own storage is handed to the factory; a copy would
// be gone when the helper returns. After the reset the chunk flag is false and the filled size is
// 0, so each test has to set both before it can expect chunks.
std::shared_ptr<Buffer> chunk_buffer(std::vector<std::byte>& memory, std::endian order = std::endian::little)
{
    auto buffer = create_Buffer_with_trailing_chunk_data(order, memory.data(), memory.size(), nullptr);
    EXPECT_TRUE(buffer.has_value());
    (*buffer)->reset();
    return *buffer;
}

// Each expected row is {ID, offset, length}, with the offset counted from the start of the buffer
// to the chunk's data, not to its tag.
void expect_chunks(std::vector<S_SINGLE_CHUNK_DATA> const& chunks,
    std::vector<std::array<uint64_t, 3>> const& expected)
{
    // A size mismatch has to leave the helper here, or the loop would index past the end of the
    // shorter list.
    ASSERT_EQ(chunks.size(), expected.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        S_SINGLE_CHUNK_DATA c = chunks[i];
        EXPECT_EQ(c.ChunkID, expected[i][0]) << i;
        // GenTL declares the offset as a signed type, so the cast keeps the comparison between
        // unsigned values.
        EXPECT_EQ(static_cast<uint64_t>(c.ChunkOffset), expected[i][1]) << i;
        EXPECT_EQ(c.ChunkLength, expected[i][2]) << i;
    }
}

// Makes the usual two GenTL calls: the first, with a null array, asks for the count, and the
// second fills an array of that size. The second is skipped when the first fails, so the first
// error is the one reported.
std::vector<S_SINGLE_CHUNK_DATA> query_chunks(Buffer& buffer, Error* error = nullptr)
{
    std::size_t count = 0;
    auto result = buffer.GetBufferChunkData(nullptr, count);
    std::vector<S_SINGLE_CHUNK_DATA> chunks(count);
    if (result.ok())
        result = buffer.GetBufferChunkData(chunks.data(), count);
    // The result is stored on success too, so an Error reused for several queries does not keep an
    // earlier failure.
    if (error)
        *error = result;
    // Entries may have been made for a failed query, so they are dropped and the caller sees an
    // empty list.
    if (result.failed())
        chunks.clear();
    return chunks;
}

TEST(BufferFactory, ConsumerAndOwnedMemory)
{
    std::array<std::byte, 32> memory{};
    int user = 0;
    auto consumer = create_Buffer_without_chunk_data(memory.data(), memory.size(), &user);
    ASSERT_TRUE(consumer.has_value());
    EXPECT_EQ((*consumer)->base(), memory.data());
    EXPECT_TRUE((*consumer)->is_consumer_memory());
    EXPECT_EQ((*consumer)->user_ptr(), &user);

    // Size 0 must still give a non-null base, and 1 and 1000 show that the alignment holds for
    // sizes that need not be multiples of it.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
        auto owned = create_Buffer_with_trailing_chunk_data(std::endian::little, nullptr, size, nullptr);
        ASSERT_TRUE(owned.has_value());
        EXPECT_NE((*owned)->base(), nullptr);
        EXPECT_FALSE((*owned)->is_consumer_memory());
        EXPECT_EQ(reinterpret_cast<uintptr_t>((*owned)->base()) % Buffer::allocation_alignment, 0u);
    }

    // The second form takes the flag from its caller for given memory; allocated memory never has it.
    auto flagged = create_Buffer_with_trailing_chunk_data(std::endian::little, memory.data(), false, 32, nullptr);
    // The pointer is the test's own array, yet the answer is false: the flag passed in decides,
    // not where the memory came from.
    EXPECT_FALSE((*flagged)->is_consumer_memory());
    auto allocated = create_Buffer_with_trailing_chunk_data(std::endian::little, nullptr, true, 32, nullptr);
    EXPECT_FALSE((*allocated)->is_consumer_memory());
}

TEST(BufferFactory, AllocationFailureNamesTheSize)
{
    // No allocator can provide SIZE_MAX bytes, and rounding it up to an alignment would wrap round
    // to 0. Both factories have to return the failure as an error value, not throw it.
    auto const huge = SIZE_MAX;
    for (auto result : {create_Buffer_without_chunk_data(nullptr, huge, nullptr),
             create_Buffer_with_trailing_chunk_data(std::endian::little, nullptr, huge, nullptr)}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code(), GC_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(result.error().text(), fmt::format("Failed to allocate {} bytes for GenTL::Buffer.", huge));
    }
}

// Every answered command with its type and value, read back as the 64-bit number of its width.
TEST(BufferInfo, CommandTable)
{
    std::array<std::byte, 100> memory{};
    int user = 0;
    auto buffer = *create_Buffer_without_chunk_data(memory.data(), memory.size(), &user);
    buffer->width = 640;
    buffer->height = 480;
    buffer->x_padding = 4;
    buffer->pixel_format = 0x01080001;
    // Against the 100 bytes of memory this makes DATA_LARGER_THAN_BUFFER true, while DATA_SIZE
    // still answers the full 200.
    buffer->data_size = 200; // more than the buffer holds
    buffer->frame_id = 7;
    buffer->timestamp = 123456789;
    buffer->chunk_layout_id = 9;
    buffer->size_filled = 96;
    buffer->contains_chunk_data = true;
    buffer->completion = buffer_completion_complete;
    // A buffer being filled answers true to both IS_QUEUED and IS_ACQUIRING. In the output queue,
    // as the next test shows, only IS_QUEUED stays true.
    buffer->state = buffer_state_filling;

    struct row {
        BUFFER_INFO_CMD cmd;
        INFO_DATATYPE type;
        uint64_t value;
    };
    auto const ptr = [](void const* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); };
    // Some rows rest on values the test never sets: the offsets and the y padding answer 0, the
    // pixel format namespace 4 and the endianness 1. The delivered height repeats the height, and
    // the nanosecond timestamp equals the plain one, so no scaling takes place.
    row const rows[] = {
        {BUFFER_INFO_BASE, INFO_DATATYPE_PTR, ptr(memory.data())},
        {BUFFER_INFO_SIZE, INFO_DATATYPE_SIZET, 100},
        {BUFFER_INFO_USER_PTR, INFO_DATATYPE_PTR, ptr(&user)},
        {BUFFER_INFO_TIMESTAMP, INFO_DATATYPE_UINT64, 123456789},
        {BUFFER_INFO_NEW_DATA, INFO_DATATYPE_BOOL8, 1},
        {BUFFER_INFO_IS_QUEUED, INFO_DATATYPE_BOOL8, 1},
        {BUFFER_INFO_IS_ACQUIRING, INFO_DATATYPE_BOOL8, 1},
        {BUFFER_INFO_IS_INCOMPLETE, INFO_DATATYPE_BOOL8, 0},
        {BUFFER_INFO_SIZE_FILLED, INFO_DATATYPE_SIZET, 96},
        {BUFFER_INFO_WIDTH, INFO_DATATYPE_SIZET, 640},
        {BUFFER_INFO_HEIGHT, INFO_DATATYPE_SIZET, 480},
        {BUFFER_INFO_XOFFSET, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_YOFFSET, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_XPADDING, INFO_DATATYPE_SIZET, 4},
        {BUFFER_INFO_YPADDING, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_FRAMEID, INFO_DATATYPE_UINT64, 7},
        {BUFFER_INFO_IMAGEPRESENT, INFO_DATATYPE_BOOL8, 1},
        {BUFFER_INFO_IMAGEOFFSET, INFO_DATATYPE_SIZET, 0},
        {BUFFER_INFO_PAYLOADTYPE, INFO_DATATYPE_SIZET, 1},
        {BUFFER_INFO_PIXELFORMAT, INFO_DATATYPE_UINT64, 0x01080001},
        {BUFFER_INFO_PIXELFORMAT_NAMESPACE, INFO_DATATYPE_UINT64, 4},
        {BUFFER_INFO_DELIVERED_IMAGEHEIGHT, INFO_DATATYPE_SIZET, 480},
        {BUFFER_INFO_CHUNKLAYOUTID, INFO_DATATYPE_UINT64, 9},
        {BUFFER_INFO_PIXEL_ENDIANNESS, INFO_DATATYPE_INT32, 1},
        {BUFFER_INFO_DATA_SIZE, INFO_DATATYPE_SIZET, 200},
        {BUFFER_INFO_TIMESTAMP_NS, INFO_DATATYPE_UINT64, 123456789},
        {BUFFER_INFO_DATA_LARGER_THAN_BUFFER, INFO_DATATYPE_BOOL8, 1},
        {BUFFER_INFO_CONTAINS_CHUNKDATA, INFO_DATATYPE_BOOL8, 1},
    };
    for (auto const& r : rows) {
        INFO_DATATYPE type{};
        // Starting from 0 matters because a BOOL8 writes one byte and an INT32 four. On a
        // little-endian host the untouched upper bytes then leave the plain number.
        uint64_t value = 0;
        size_t size = sizeof value;
        ASSERT_TRUE(buffer->GetBufferInfo(r.cmd, &type, &value, &size).ok()) << r.cmd;
        EXPECT_EQ(type, r.type) << r.cmd;
        // The size goes in as 8 and must come back as the width written. PTR and SIZET count as 8
        // bytes, which assumes a 64-bit build.
        auto const width = r.type == INFO_DATATYPE_BOOL8 ? 1u : r.type == INFO_DATATYPE_INT32 ? 4u : 8u;
        EXPECT_EQ(size, width) << r.cmd;
        EXPECT_EQ(value, r.value) << r.cmd;
    }

    // These commands are refused with the bare code and no text of their own, so a reader of the
    // last error gets the standard text for it.
    for (auto cmd : {BUFFER_INFO_TLTYPE, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, BUFFER_INFO_FILENAME,
             BUFFER_INFO_IS_COMPOSITE, BUFFER_INFO_CUSTOM_ID}) {
        INFO_DATATYPE type{};
        uint64_t value = 0;
        size_t size = sizeof value;
        auto const error = buffer->GetBufferInfo(cmd, &type, &value, &size);
        EXPECT_EQ(error.code(), GC_ERR_NOT_IMPLEMENTED) << cmd;
        EXPECT_FALSE(error.has_own_text()) << cmd;
    }
}

TEST(BufferInfo, StateAndCompletionFlags)
{
    auto buffer = *create_Buffer_without_chunk_data(nullptr, 16, nullptr);
    auto const flag = [&](BUFFER_INFO_CMD cmd) {
        INFO_DATATYPE type{};
        // Starting from 0xFF makes an answer that was never written read as true, which the
        // EXPECT_FALSE checks would catch.
        uint8_t value = 0xFF;
        size_t size = 1;
        EXPECT_TRUE(buffer->GetBufferInfo(cmd, &type, &value, &size).ok());
        return value != 0;
    };
    // A buffer fresh from the factory, without a reset, is in no queue and holds neither new data
    // nor an image.
    EXPECT_FALSE(flag(BUFFER_INFO_IS_QUEUED));
    EXPECT_FALSE(flag(BUFFER_INFO_NEW_DATA));
    EXPECT_FALSE(flag(BUFFER_INFO_IMAGEPRESENT));
    buffer->state = buffer_state_output_queue;
    // An incomplete frame still counts as new data; IS_INCOMPLETE is what tells it apart from a
    // complete one.
    buffer->completion = buffer_completion_incomplete;
    EXPECT_TRUE(flag(BUFFER_INFO_IS_QUEUED));
    EXPECT_FALSE(flag(BUFFER_INFO_IS_ACQUIRING));
    EXPECT_TRUE(flag(BUFFER_INFO_NEW_DATA));
    EXPECT_TRUE(flag(BUFFER_INFO_IS_INCOMPLETE));
}

TEST(BufferReset, ForgetsTheFrameButKeepsTheImageSetup)
{
    // Every field checked below first gets a value other than its cleared one, so a field that
    // reset() misses shows up.
    auto buffer = *create_Buffer_with_trailing_chunk_data(std::endian::little, nullptr, 16, nullptr);
    buffer->width = 8;
    buffer->pixel_format = 5;
    buffer->data_size = 16;
    buffer->frame_id = 3;
    buffer->timestamp = 4;
    buffer->chunk_layout_id = 5;
    buffer->size_filled = 16;
    buffer->contains_chunk_data = true;
    buffer->completion = buffer_completion_complete;
    buffer->reset();
    EXPECT_EQ(buffer->frame_id, 0u);
    EXPECT_EQ(buffer->timestamp, 0u);
    EXPECT_EQ(buffer->chunk_layout_id, 0u);
    EXPECT_EQ(buffer->size_filled, 0u);
    EXPECT_FALSE(buffer->contains_chunk_data);
    EXPECT_EQ(buffer->completion, buffer_completion_none);
    // data_size describes the image setup and survives, while size_filled describes the last frame
    // and goes back to 0, although both were 16.
    EXPECT_EQ(buffer->width, 8u);
    EXPECT_EQ(buffer->pixel_format, 5u);
    EXPECT_EQ(buffer->data_size, 16u);
}

TEST(ChunkTrailer, ThreeChunksInBufferOrder)
{
    for (auto order : {std::endian::little, std::endian::big}) {
        auto memory = three_chunk_image(order);
        auto buffer = chunk_buffer(memory, order);
        // The region ends right after C's tag, at 104. The parser works backwards from there, yet
        // the list comes out in buffer order, A first.
        buffer->size_filled = W + 40;
        buffer->contains_chunk_data = true;
        expect_chunks(query_chunks(*buffer), {{A, 0, W}, {B, W + 8, 8}, {C, W + 24, 8}});
    }
}

TEST(ChunkTrailer, ByteOrderDecidesHowWordsAreRead)
{
    // A little-endian trailer read as big-endian gives lengths that reach before the region.
    auto memory = three_chunk_image(std::endian::little);
    // The last length word, 8, reads as 0x08000000 in the other order, far more than the 96 bytes
    // that lie before its tag.
    auto buffer = chunk_buffer(memory, std::endian::big);
    buffer->size_filled = W + 40;
    buffer->contains_chunk_data = true;
    Error error;
    query_chunks(*buffer, &error);
    EXPECT_EQ(error.code(), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(error.text(), "Failed to parse buffer chunk data");
}

TEST(ChunkTrailer, UnalignedChunkLengths)
{
    // Chunk lengths 5 and 3: the first tag sits at an odd offset; only the region is aligned.
    std::vector<std::byte> memory(24);
    // The first tag takes bytes 5 to 12, so the second chunk's data starts at 13 and its tag at
    // 16, which ends the region at 24. Chunk lengths may be odd as long as the region's own size
    // is a multiple of 4.
    auto offset = put_tag(memory, 5, 1, 5);
    put_tag(memory, offset + 3, 2, 3);
    std::vector<S_SINGLE_CHUNK_DATA> chunks;
    EXPECT_EQ(parse_buffer_chunkdata_from_back(memory, std::endian::little, chunks), parse_chunkdata_result::ok);
    expect_chunks(chunks, {{1, 0, 5}, {2, 13, 3}});
}

TEST(ChunkTrailer, FailuresAndTheirErrors)
{
    std::vector<std::byte> memory(16);
    std::vector<S_SINGLE_CHUNK_DATA> chunks;
    // 10 is not a multiple of 4, so the region is refused for its size alone.
    EXPECT_EQ(parse_buffer_chunkdata_from_back({memory.data(), 10}, std::endian::little, chunks),
        parse_chunkdata_result::misaligned);
    // A null pointer is an error even with length 0, whereas a valid pointer with length 0 is an
    // empty success, as the loop below shows.
    EXPECT_EQ(parse_buffer_chunkdata_from_back({static_cast<std::byte const*>(nullptr), 0}, std::endian::little, chunks),
        parse_chunkdata_result::invalid_pointer);
    // The tag takes bytes 8 to 15, so only 8 bytes lie before it.
    put_tag(memory, 8, 7, 9); // 9 bytes do not fit before the tag
    EXPECT_EQ(parse_buffer_chunkdata_from_back(memory, std::endian::little, chunks), parse_chunkdata_result::parse_failed);
    // Sizes 0 and 4 cannot hold a tag, and the 8 bytes at the start are a tag of zeros. None of
    // these is a failure; they just give no chunks.
    for (std::size_t k : {0u, 4u, 8u}) {
        EXPECT_EQ(parse_buffer_chunkdata_from_back({memory.data(), k}, std::endian::little, chunks),
            parse_chunkdata_result::ok);
        EXPECT_TRUE(chunks.empty());
    }

    struct row {
        parse_chunkdata_result result;
        GC_ERROR code;
        char const* text;
    };
    // The value 9 matches no named result and stands for the fallback. The trailing space in the
    // not_parsed text is part of the expected string.
    for (auto const& r : {row{parse_chunkdata_result::misaligned, GC_ERR_NOT_AVAILABLE, "Buffer chunk data looks misaligned"},
             row{parse_chunkdata_result::invalid_pointer, GC_ERR_NOT_AVAILABLE, "Buffer pointer is invalid"},
             row{parse_chunkdata_result::parse_failed, GC_ERR_NOT_AVAILABLE, "Failed to parse buffer chunk data"},
             row{parse_chunkdata_result::no_chunk, GC_ERR_NO_DATA, "The buffer does not contain chunk data"},
             row{parse_chunkdata_result::not_parsed, GC_ERR_ERROR, "Data not yet parsed "},
             row{static_cast<parse_chunkdata_result>(9), GC_ERR_ERROR, "Chunk data error"}}) {
        auto const error = to_Error(r.result);
        EXPECT_EQ(error.code(), r.code);
        EXPECT_EQ(error.text(), r.text);
    }
    EXPECT_TRUE(to_Error(parse_chunkdata_result::ok).ok());
}

TEST(ChunkTrailer, FailureIsKeptUntilReset)
{
    auto memory = three_chunk_image();
    auto buffer = chunk_buffer(memory);
    buffer->contains_chunk_data = true;
    // 10 is not a multiple of 4, so the first query fails as misaligned and that result is stored
    // in the buffer.
    buffer->size_filled = 10;
    Error error;
    query_chunks(*buffer, &error);
    EXPECT_EQ(error.text(), "Buffer chunk data looks misaligned");

    buffer->size_filled = W + 40; // a valid region now, but the failed parse is not retried
    query_chunks(*buffer, &error);
    EXPECT_EQ(error.text(), "Buffer chunk data looks misaligned");

    // reset() drops the stored result but also the flag and the filled size, so both are set again
    // before the query.
    buffer->reset();
    buffer->contains_chunk_data = true;
    buffer->size_filled = W + 40;
    EXPECT_EQ(query_chunks(*buffer, &error).size(), 3u);
    EXPECT_TRUE(error.ok());
}

TEST(ChunkTrailer, EmptyOrMissingTrailerHasNoChunks)
{
    auto memory = three_chunk_image();
    for (uint64_t filled : {0u, 8u}) {
        auto buffer = chunk_buffer(memory);
        buffer->contains_chunk_data = true;
        buffer->size_filled = filled;
        // The second round asks again without a reset and must get the same answer as the first.
        // What the parser calls an empty success becomes GC_ERR_NO_DATA at this level.
        for (int i = 0; i < 2; ++i) {
            Error error;
            query_chunks(*buffer, &error);
            EXPECT_EQ(error.code(), GC_ERR_NO_DATA);
            EXPECT_EQ(error.text(), "The buffer does not contain chunk data");
        }
    }
    // Without the chunk flag, and for a plain buffer, there is nothing to parse.
    auto flagless = chunk_buffer(memory);
    flagless->size_filled = W + 40;
    Error error;
    query_chunks(*flagless, &error);
    EXPECT_EQ(error.code(), GC_ERR_NO_DATA);
    // The memory holds a valid trailer and the flag is set, but a buffer made by this factory is
    // not searched for chunks.
    auto plain = *create_Buffer_without_chunk_data(memory.data(), memory.size(), nullptr);
    plain->contains_chunk_data = true;
    plain->size_filled = W + 40;
    query_chunks(*plain, &error);
    EXPECT_EQ(error.text(), "The buffer does not contain chunk data");

    // A buffer being filled has none yet, whatever its memory holds; once delivered, its trailer
    // is parsed.
    auto filling = chunk_buffer(memory);
    filling->contains_chunk_data = true;
    filling->size_filled = W + 40;
    filling->state = buffer_state_filling;
    query_chunks(*filling, &error);
    EXPECT_EQ(error.code(), GC_ERR_NO_DATA);
    EXPECT_EQ(error.text(), "The buffer does not contain chunk data");
    // Unlike a parse failure, the refusal while filling is not kept: changing the state is enough,
    // with no reset in between.
    filling->state = buffer_state_output_queue;
    EXPECT_EQ(query_chunks(*filling, &error).size(), 3u);
    EXPECT_TRUE(error.ok());
}

TEST(ChunkTrailer, RegionEndsAtTheBufferEnd)
{
    // A frame source that reports more bytes filled than the buffer has must not make the parser
    // read past the memory: the region is cut at the buffer size.
    auto memory = three_chunk_image();
    auto buffer = *create_Buffer_with_trailing_chunk_data(std::endian::little, memory.data(), W + 40, nullptr);
    buffer->reset();
    buffer->contains_chunk_data = true;
    // 104 + 4096 = 4200 is a multiple of 4, so the size check would not stop it. Cut to the
    // buffer's 104 bytes, the region again ends right after C's tag.
    buffer->size_filled = W + 40 + 4096;
    expect_chunks(query_chunks(*buffer), {{A, 0, W}, {B, W + 8, 8}, {C, W + 24, 8}});
}

TEST(ChunkTrailer, ArraySizes)
{
    auto memory = three_chunk_image();
    auto buffer = chunk_buffer(memory);
    buffer->contains_chunk_data = true;
    buffer->size_filled = W + 40;

    std::size_t count = 0;
    ASSERT_TRUE(buffer->GetBufferChunkData(nullptr, count).ok());
    EXPECT_EQ(count, 3u);

    std::array<S_SINGLE_CHUNK_DATA, 3> chunks{};
    // With room for 2 of 3 chunks the call fails but sets the count to 3, so the caller knows what
    // size to retry with.
    count = 2;
    auto const error = buffer->GetBufferChunkData(chunks.data(), count);
    EXPECT_EQ(error.code(), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_FALSE(error.has_own_text());
    EXPECT_EQ(count, 3u);

    count = 3;
    ASSERT_TRUE(buffer->GetBufferChunkData(chunks.data(), count).ok());
    expect_chunks({chunks.begin(), chunks.end()}, {{A, 0, W}, {B, W + 8, 8}, {C, W + 24, 8}});
}

} // namespace
