#pragma once

// One buffer announced on a data stream: its memory, the consumer's private pointer, the queue
// state and the image description the frame source fills in. The buffer handle is the address
// of the Buffer object.

#include "gentl_producer/expected.h"
#include "gentl_producer/util/object_tracker.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <vector>

namespace GenTL::Producer {

// Which collection of the data stream holds a buffer.
enum buffer_state : int32_t {
    buffer_state_announced = 0, // idle: in no queue and not being filled
    buffer_state_input_queue = 1,
    buffer_state_filling = 2,
    buffer_state_output_queue = 3,
};

// Completion of the last frame written into a buffer.
enum buffer_completion : uint8_t {
    buffer_completion_none = 0,
    buffer_completion_incomplete = 1,
    buffer_completion_complete = 2,
};

// An image field of a buffer. The frame source writes it during a fill while a consumer may ask
// for it at the same time (a buffer info query is allowed in any state), so each value is read and
// written whole; nothing else is ordered by it (the queues order a fill before its delivery). Same
// size and alignment as T.
template <class T>
class relaxed_field {
public:
    constexpr relaxed_field(T value = T{}) noexcept : value_(value) {}
    relaxed_field(relaxed_field const&) = delete;
    relaxed_field& operator=(relaxed_field const&) = delete;

    operator T() const noexcept { return value_.load(std::memory_order_relaxed); }
    relaxed_field& operator=(T value) noexcept
    {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<T> value_;
};

static_assert(sizeof(relaxed_field<uint32_t>) == sizeof(uint32_t) && alignof(relaxed_field<uint32_t>) == alignof(uint32_t));
static_assert(sizeof(relaxed_field<uint64_t>) == sizeof(uint64_t) && alignof(relaxed_field<uint64_t>) == alignof(uint64_t));
static_assert(sizeof(relaxed_field<bool>) == 1 && sizeof(relaxed_field<uint8_t>) == 1);
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

// Memory a buffer allocated for itself, released with it.
struct aligned_array_delete {
    void operator()(std::byte* p) const noexcept;
};
using owned_buffer_memory = std::unique_ptr<std::byte[], aligned_array_delete>;

class Buffer : private Util::TrackedObject {
public:
    // Alignment of memory a buffer allocates itself.
    static constexpr std::size_t allocation_alignment = 16;

    Buffer(void* base, std::size_t size, void* user_ptr, bool consumer_memory, owned_buffer_memory owned) noexcept;
    Buffer(Buffer const&) = delete;
    Buffer& operator=(Buffer const&) = delete;
    ~Buffer() override;

    // The chunk list of the last fill; a plain buffer has none.
    virtual Error GetBufferChunkData(S_SINGLE_CHUNK_DATA* pChunkData, std::size_t& iNumChunks);
    // Forgets the previous frame (completion, frame id, time stamp, chunk layout, size filled,
    // chunk flag); the image setup of the previous frame stays.
    virtual void reset();

    // DSGetBufferInfo for every command but BUFFER_INFO_TLTYPE, which the stream answers.
    Error GetBufferInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, std::size_t* piSize) const;

    // Trace line of the current state (data-stream tracing only), located at the statement that
    // changed it.
    void trace_log_status(std::source_location location = std::source_location::current()) const noexcept;

    void* base() const noexcept { return base_; }
    std::size_t size() const noexcept { return size_; }
    void* user_ptr() const noexcept { return user_ptr_; }
    bool is_consumer_memory() const noexcept { return consumer_memory_; }

    // Changed by the data stream under its queue locks; read anywhere.
    std::atomic<int32_t> state{buffer_state_announced};

    // Written by the frame source while the buffer is being filled, read after delivery; a query
    // during a fill reads some value of each field.
    relaxed_field<uint32_t> width = 0;
    relaxed_field<uint32_t> height = 0;
    relaxed_field<uint32_t> x_padding = 0;
    relaxed_field<uint32_t> pixel_format = 0;
    relaxed_field<uint32_t> pixel_format_namespace = PIXELFORMAT_NAMESPACE_PFNC_32BIT;
    relaxed_field<uint64_t> data_size = 0; // may exceed size()
    relaxed_field<uint64_t> frame_id = 0;
    relaxed_field<uint64_t> timestamp = 0; // nanoseconds
    relaxed_field<uint64_t> chunk_layout_id = 0;
    relaxed_field<uint64_t> size_filled = 0; // image and chunk trailer
    relaxed_field<bool> contains_chunk_data = false;
    relaxed_field<uint8_t> completion = buffer_completion_none;

    // The filled region for chunk parsing: size filled, but never beyond the memory.
    std::span<std::byte const> filled_region() const noexcept;

private:
    void* base_;
    std::size_t size_;
    void* user_ptr_;
    owned_buffer_memory owned_memory_;
    bool consumer_memory_;
};

// Outcome of a chunk trailer parse.
enum class parse_chunkdata_result : int32_t {
    ok = 0,
    misaligned = 1,
    invalid_pointer = 2,
    parse_failed = 3,
    no_chunk = 4,
    not_parsed = 5,
};

Error to_Error(parse_chunkdata_result result);

// Reads the chunk trailer from the end of `region`: each chunk is its data followed by a 32-bit
// id and a 32-bit data length, in `order`. `out` lists the chunks from the start of the buffer.
// Up to 8 unparsed bytes before the first chunk are ignored.
parse_chunkdata_result parse_buffer_chunkdata_from_back(
    std::span<std::byte const> region, std::endian order, std::vector<S_SINGLE_CHUNK_DATA>& out);

// The parse result of one buffer, kept until the buffer is reset.
class chunk_data_container {
public:
    explicit chunk_data_container(std::endian order);

    // The chunk list of `buffer`'s filled region, parsed at the first request after a reset. A
    // buffer being filled has no chunk data: its trailer is being written.
    Error get_buffer_chunk_data(Buffer const& buffer, S_SINGLE_CHUNK_DATA* pChunkData, std::size_t& iNumChunks);
    // Parses `region` at once and keeps the outcome.
    void update(std::span<std::byte const> region);
    void reset();

private:
    // Caller holds the mutex.
    void parse_locked(std::span<std::byte const> region);

    std::mutex mutex_;
    std::vector<S_SINGLE_CHUNK_DATA> chunks_;
    parse_chunkdata_result parse_state_ = parse_chunkdata_result::parse_failed;
    std::endian byte_order_;
};

// A buffer whose filled region may end with a chunk trailer.
class Buffer_with_trailing_chunk_data : public Buffer {
public:
    Buffer_with_trailing_chunk_data(std::endian order, void* base, std::size_t size, void* user_ptr,
        bool consumer_memory, owned_buffer_memory owned) noexcept;
    ~Buffer_with_trailing_chunk_data() override;

    Error GetBufferChunkData(S_SINGLE_CHUNK_DATA* pChunkData, std::size_t& iNumChunks) override;
    void reset() override;

private:
    chunk_data_container chunks_;
};

// A plain buffer over `pBuffer` (consumer memory), or over `size` bytes it allocates when
// `pBuffer` is null.
expected<std::shared_ptr<Buffer>> create_Buffer_without_chunk_data(void* pBuffer, std::size_t size, void* pPrivate);

// A buffer with chunk trailer in byte order `order`; consumer memory exactly when `pBuffer` is given.
expected<std::shared_ptr<Buffer>> create_Buffer_with_trailing_chunk_data(
    std::endian order, void* pBuffer, std::size_t size, void* pPrivate);
// The same with the consumer-memory flag from the caller when `pBuffer` is given.
expected<std::shared_ptr<Buffer>> create_Buffer_with_trailing_chunk_data(
    std::endian order, void* pBuffer, bool consumer_memory, std::size_t size, void* pPrivate);

} // namespace GenTL::Producer
