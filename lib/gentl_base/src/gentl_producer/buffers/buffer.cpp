/*
 * Implements stream buffers: creating them over consumer or self-allocated memory, answering info
 * queries, and finding the chunks at the end of a filled frame. The factories settle who owns the
 * memory, then build the object. Before each fill a reset drops the old frame's results; the chunk
 * list is then parsed lazily from the filled region at the first request and kept, success or
 * failure, until the next reset. Image fields are relaxed atomics read one by one, while the chunk
 * list and its parse state are guarded by a mutex.
 */
#include "gentl_producer/buffers/buffer.h"

#include "gentl_producer/info_answers.h"
#include "gentl_producer/tracing/stream_trace.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace GenTL::Producer {

// Memory from an aligned operator new[] must go back through the aligned delete with the same
// alignment, so this and allocate_buffer_memory share one constant.
void aligned_array_delete::operator()(std::byte* p) const noexcept
{
    ::operator delete[](p, std::align_val_t{Buffer::allocation_alignment});
}

Buffer::Buffer(void* base, std::size_t size, void* user_ptr, bool consumer_memory, owned_buffer_memory owned) noexcept
    : Util::TrackedObject("Buffer"),
      base_(base),
      size_(size),
      user_ptr_(user_ptr),
      owned_memory_(std::move(owned)),
      consumer_memory_(consumer_memory)
{
}

// Releases memory only through owned_memory_. For a consumer's block that pointer is empty, so
// base_ is left alone.
Buffer::~Buffer() = default;

Error Buffer::GetBufferChunkData(S_SINGLE_CHUNK_DATA*, std::size_t&)
{
    return to_Error(parse_chunkdata_result::no_chunk);
}

void Buffer::reset()
{
    // With no completion, both the new-data and the incomplete query answer false. The queue state
    // is not touched here; it belongs to the data stream.
    completion = buffer_completion_none;
    frame_id = 0;
    timestamp = 0;
    chunk_layout_id = 0;
    size_filled = 0;
    contains_chunk_data = false;
}

Error Buffer::GetBufferInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, std::size_t* piSize) const
{
    auto const sizet = [&](std::size_t value) { return return_size_t(piType, pBuffer, piSize, value); };
    auto const u64 = [&](uint64_t value) { return return_uint64(piType, pBuffer, piSize, value); };
    auto const flag = [&](bool value) { return return_bool8(piType, pBuffer, piSize, value); };

    switch (iInfoCmd) {
    case BUFFER_INFO_BASE: return return_ptr(piType, pBuffer, piSize, base_);
    case BUFFER_INFO_SIZE: return sizet(size_);
    case BUFFER_INFO_USER_PTR: return return_ptr(piType, pBuffer, piSize, user_ptr_);
    case BUFFER_INFO_TIMESTAMP: return u64(timestamp);
    // An incomplete frame counts as new data too; only a buffer with no frame since its reset
    // answers false.
    case BUFFER_INFO_NEW_DATA:
        return flag(completion == buffer_completion_incomplete || completion == buffer_completion_complete);
    // Everything but the announced state counts as queued, so a buffer being filled or waiting in
    // the output queue answers true as well.
    case BUFFER_INFO_IS_QUEUED: return flag(state.load() != buffer_state_announced);
    case BUFFER_INFO_IS_ACQUIRING: return flag(state.load() == buffer_state_filling);
    case BUFFER_INFO_IS_INCOMPLETE: return flag(completion == buffer_completion_incomplete);
    case BUFFER_INFO_SIZE_FILLED: return sizet(static_cast<std::size_t>(size_filled));
    case BUFFER_INFO_WIDTH: return sizet(width);
    case BUFFER_INFO_HEIGHT: return sizet(height);
    case BUFFER_INFO_XOFFSET: return sizet(0);
    case BUFFER_INFO_YOFFSET: return sizet(0);
    case BUFFER_INFO_XPADDING: return sizet(x_padding);
    case BUFFER_INFO_YPADDING: return sizet(0);
    case BUFFER_INFO_FRAMEID: return u64(frame_id);
    case BUFFER_INFO_IMAGEPRESENT: return flag(data_size != 0);
    case BUFFER_INFO_IMAGEOFFSET: return sizet(0);
    case BUFFER_INFO_PAYLOADTYPE: return sizet(PAYLOAD_TYPE_IMAGE);
    case BUFFER_INFO_PIXELFORMAT: return u64(pixel_format);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE: return u64(pixel_format_namespace);
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT: return sizet(height);
    case BUFFER_INFO_CHUNKLAYOUTID: return u64(chunk_layout_id);
    case BUFFER_INFO_PIXEL_ENDIANNESS: return return_int32(piType, pBuffer, piSize, PIXELENDIANNESS_LITTLE);
    case BUFFER_INFO_DATA_SIZE: return sizet(static_cast<std::size_t>(data_size));
    case BUFFER_INFO_TIMESTAMP_NS: return u64(timestamp);
    // The frame may be larger than the memory: with size_ 1000 and data_size 1200 this answers
    // true, and filled_region() still stops at 1000 bytes.
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER: return flag(size_ < data_size);
    case BUFFER_INFO_CONTAINS_CHUNKDATA: return flag(contains_chunk_data);
    default: return Error(GC_ERR_NOT_IMPLEMENTED);
    }
}

void Buffer::trace_log_status(std::source_location location) const noexcept
{
    Debug::trace_buffer_status(this, state.load(), location);
}

std::span<std::byte const> Buffer::filled_region() const noexcept
{
    auto const length = static_cast<std::size_t>(std::min<uint64_t>(size_filled, size_));
    return {static_cast<std::byte const*>(base_), length};
}

// --- chunk data ------------------------------------------------------------------------------

Error to_Error(parse_chunkdata_result result)
{
    switch (result) {
    case parse_chunkdata_result::ok: return {};
    case parse_chunkdata_result::misaligned:
        return Error(GC_ERR_NOT_AVAILABLE, "Buffer chunk data looks misaligned");
    case parse_chunkdata_result::invalid_pointer: return Error(GC_ERR_NOT_AVAILABLE, "Buffer pointer is invalid");
    case parse_chunkdata_result::parse_failed: return Error(GC_ERR_NOT_AVAILABLE, "Failed to parse buffer chunk data");
    case parse_chunkdata_result::no_chunk: return Error(GC_ERR_NO_DATA, "The buffer does not contain chunk data");
    case parse_chunkdata_result::not_parsed: return Error(GC_ERR_ERROR, "Data not yet parsed ");
    }
    // The switch names every enumerator, so only a value outside the enumeration gets here.
    return Error(GC_ERR_ERROR, "Chunk data error");
}

namespace {

// A 32-bit trailer word at any address.
template <bool swap>
uint32_t read_word(std::byte const* p) noexcept
{
    uint32_t word;
    // Only the region's total size is checked for a multiple of four. A chunk of, say, 5 data
    // bytes puts earlier trailer words at odd addresses, so the word is copied instead of read
    // through a cast pointer.
    std::memcpy(&word, p, sizeof word);
    if constexpr (swap)
        word = __builtin_bswap32(word);
    return word;
}

template <bool swap>
parse_chunkdata_result parse_buffer_chunkdata_from_back_impl(
    std::byte const* p, std::size_t k, std::vector<S_SINGLE_CHUNK_DATA>& out)
{
    if (k % 4 != 0)
        return parse_chunkdata_result::misaligned;
    if (p == nullptr)
        return parse_chunkdata_result::invalid_pointer;
    out.clear();
    constexpr std::size_t tag_size = 8; // id and length
    // Walks backwards, with k as the end of the part not yet read. Take 32 bytes holding two
    // chunks of 8 data bytes each: at k = 32 the length is read at 28 and the id at 24, and k
    // drops by 16 to 16, the second chunk's offset. The next round brings k to 0, the first
    // chunk's offset, and the loop ends.
    while (k > tag_size) {
        auto const length = read_word<swap>(p + k - 4);
        auto const id = read_word<swap>(p + k - 8);
        // k is above 8 here, so the subtraction cannot wrap. The check keeps k from wrapping
        // below; a length of exactly k - 8 is allowed and ends the walk at 0. On failure `out`
        // keeps the chunks found so far, so callers must go by the result.
        if (length > k - tag_size)
            return parse_chunkdata_result::parse_failed;
        k -= tag_size + length;
        out.push_back(S_SINGLE_CHUNK_DATA{id, static_cast<ptrdiff_t>(k), length});
    }
    std::reverse(out.begin(), out.end());
    return parse_chunkdata_result::ok;
}

} // namespace

parse_chunkdata_result parse_buffer_chunkdata_from_back(
    std::span<std::byte const> region, std::endian order, std::vector<S_SINGLE_CHUNK_DATA>& out)
{
    if (order == std::endian::native)
        return parse_buffer_chunkdata_from_back_impl<false>(region.data(), region.size(), out);
    return parse_buffer_chunkdata_from_back_impl<true>(region.data(), region.size(), out);
}

chunk_data_container::chunk_data_container(std::endian order) : byte_order_(order)
{
    chunks_.reserve(8);
}

void chunk_data_container::parse_locked(std::span<std::byte const> region)
{
    auto result = parse_buffer_chunkdata_from_back(region, byte_order_, chunks_);
    // A region of 8 bytes or less parses without error but yields no chunk; storing that as
    // no_chunk makes requests answer GC_ERR_NO_DATA instead of an empty list.
    if (result == parse_chunkdata_result::ok && chunks_.empty())
        result = parse_chunkdata_result::no_chunk;
    parse_state_ = result;
}

Error chunk_data_container::get_buffer_chunk_data(
    Buffer const& buffer, S_SINGLE_CHUNK_DATA* pChunkData, std::size_t& iNumChunks)
{
    // Held through the state check, the parse and the copy, so that neither update() nor reset()
    // can change the list halfway.
    std::lock_guard lock(mutex_);
    // The trailer lies in memory the frame source writes during a fill, so it is never read then.
    // A fill starts with a reset, which waits for this mutex: a buffer seen here in any other state
    // is not written until the request is done.
    if (buffer.state.load() == buffer_state_filling || !buffer.contains_chunk_data)
        return to_Error(parse_chunkdata_result::no_chunk);
    // Failures are kept like successes: a bad trailer is not parsed again until a reset.
    if (parse_state_ == parse_chunkdata_result::not_parsed)
        parse_locked(buffer.filled_region());
    if (parse_state_ != parse_chunkdata_result::ok)
        return to_Error(parse_state_);

    auto const count = chunks_.size();
    // A null array asks only for the count. With an array, iNumChunks is its capacity on entry:
    // room for 2 when 3 chunks exist copies nothing, sets it to 3 and reports the buffer too
    // small.
    if (pChunkData == nullptr) {
        iNumChunks = count;
        return {};
    }
    if (iNumChunks < count) {
        iNumChunks = count;
        return Error(GC_ERR_BUFFER_TOO_SMALL);
    }
    std::memcpy(static_cast<void*>(pChunkData), chunks_.data(), count * sizeof(S_SINGLE_CHUNK_DATA));
    iNumChunks = count;
    return {};
}

void chunk_data_container::update(std::span<std::byte const> region)
{
    std::lock_guard lock(mutex_);
    parse_locked(region);
}

void chunk_data_container::reset()
{
    std::lock_guard lock(mutex_);
    // The old list may stay in chunks_, since it is handed out only in state ok, and reaching that
    // state again takes a parse that clears it first.
    parse_state_ = parse_chunkdata_result::not_parsed;
}

Buffer_with_trailing_chunk_data::Buffer_with_trailing_chunk_data(std::endian order, void* base, std::size_t size,
    void* user_ptr, bool consumer_memory, owned_buffer_memory owned) noexcept
    : Buffer(base, size, user_ptr, consumer_memory, std::move(owned)), chunks_(order)
{
}

Buffer_with_trailing_chunk_data::~Buffer_with_trailing_chunk_data() = default;

Error Buffer_with_trailing_chunk_data::GetBufferChunkData(S_SINGLE_CHUNK_DATA* pChunkData, std::size_t& iNumChunks)
{
    return chunks_.get_buffer_chunk_data(*this, pChunkData, iNumChunks);
}

void Buffer_with_trailing_chunk_data::reset()
{
    // The chunk list goes first: its mutex makes this wait for a request still reading the old
    // trailer before the frame fields are cleared.
    chunks_.reset();
    Buffer::reset();
}

// --- factories -------------------------------------------------------------------------------

namespace {

expected<owned_buffer_memory> allocate_buffer_memory(std::size_t size) noexcept
{
    // No object can be larger than PTRDIFF_MAX; such a request fails without asking the allocator.
    auto* memory = size > static_cast<std::size_t>(PTRDIFF_MAX)
        ? nullptr
        : static_cast<std::byte*>(::operator new[](size, std::align_val_t{Buffer::allocation_alignment}, std::nothrow));
    if (!memory)
        return make_unexpected_text(GC_ERR_OUT_OF_MEMORY, "Failed to allocate {} bytes for GenTL::Buffer.", size);
    return owned_buffer_memory(memory);
}

// Builds T over `pBuffer`, or over memory of its own when `pBuffer` is null.
template <class T, class... Leading>
expected<std::shared_ptr<Buffer>> create_buffer(
    void* pBuffer, bool consumer_memory, std::size_t size, void* pPrivate, Leading... leading) noexcept
{
    // Stays empty for memory passed in, so the finished buffer frees nothing of the caller's.
    owned_buffer_memory owned;
    if (!pBuffer) {
        auto memory = allocate_buffer_memory(size);
        if (!memory)
            return make_unexpected(std::move(memory).error());
        owned = std::move(*memory);
        pBuffer = owned.get();
        // Overrides the caller's flag, because memory allocated here is never the consumer's.
        consumer_memory = false;
    }
    try {
        // pBuffer already holds the raw address, so moving `owned` in the same call cannot lose
        // it. If allocating the shared object throws, the constructor has not run and `owned`
        // still frees the memory on return.
        return std::shared_ptr<Buffer>(
            std::make_shared<T>(leading..., pBuffer, size, pPrivate, consumer_memory, std::move(owned)));
    } catch (std::bad_alloc const&) {
        return make_unexpected_text(GC_ERR_OUT_OF_MEMORY, "Failed to allocate {} bytes for GenTL::Buffer.", size);
    }
}

} // namespace

expected<std::shared_ptr<Buffer>> create_Buffer_without_chunk_data(void* pBuffer, std::size_t size, void* pPrivate)
{
    return create_buffer<Buffer>(pBuffer, pBuffer != nullptr, size, pPrivate);
}

expected<std::shared_ptr<Buffer>> create_Buffer_with_trailing_chunk_data(
    std::endian order, void* pBuffer, std::size_t size, void* pPrivate)
{
    return create_buffer<Buffer_with_trailing_chunk_data>(pBuffer, pBuffer != nullptr, size, pPrivate, order);
}

expected<std::shared_ptr<Buffer>> create_Buffer_with_trailing_chunk_data(
    std::endian order, void* pBuffer, bool consumer_memory, std::size_t size, void* pPrivate)
{
    // Unlike the overload above, a non-null pBuffer does not imply consumer memory; the caller's
    // flag is passed on as given.
    return create_buffer<Buffer_with_trailing_chunk_data>(pBuffer, consumer_memory, size, pPrivate, order);
}

} // namespace GenTL::Producer
