/*
 * Writes an info value in steps (type, needed size, bytes) and stops at the first step that cannot
 * be done, so what was written earlier stays visible to the caller on failure. The typed functions
 * choose the data type constant and pass through return_fixed, while strings and raw buffers check
 * their pointers themselves. All end in copy_bytes or copy_string, which differ in the terminator
 * and in the treatment of spare room.
 */
#include "gentl_producer/info_answers.h"

#include <cstring>

namespace GenTL::Producer {

namespace {

Error missing(char const* text) noexcept
{
    return Error(GC_ERR_INVALID_PARAMETER, text);
}

// The size first, then the bytes into the start of the buffer, when there is one.
Error copy_bytes(void* pBuffer, size_t* piSize, std::span<std::byte const> data) noexcept
{
    // *piSize carries the capacity in and the needed size out, so the capacity is saved before it
    // is overwritten. A caller with a short buffer thus learns the size to retry with.
    auto const given = *piSize;
    *piSize = data.size();
    if (!pBuffer)
        return {};
    if (given < data.size())
        return Error(GC_ERR_BUFFER_TOO_SMALL, "Buffer too small");
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!data.empty())
        std::memcpy(pBuffer, data.data(), data.size());
    return {};
}

// Fixed-size values: type first, then size, then the value into the start of the buffer.
template <class T>
Error return_fixed(INFO_DATATYPE* piType, INFO_DATATYPE type, void* pBuffer, size_t* piSize, T value) noexcept
{
    if (!piType)
        return missing("piType == nullptr");
    *piType = type;
    if (!piSize)
        return missing("piSize == nullptr");
    // Bytes past the value keep their content: a uint32 given 8 bytes sets the size to 4 and
    // leaves the last four alone.
    return copy_bytes(pBuffer, piSize, std::as_bytes(std::span(&value, 1)));
}

Error copy_string(void* pBuffer, size_t* piSize, std::string_view text) noexcept
{
    if (!piSize)
        return missing("piSize == nullptr");
    auto const given = *piSize;
    // The terminator counts: "abc" needs 4, an empty text 1.
    auto const needed = text.size() + 1;
    *piSize = needed;
    if (!pBuffer)
        return {};
    if (given < needed)
        return Error(GC_ERR_BUFFER_TOO_SMALL);
    // Clears the whole stated capacity, which also supplies the terminator: "abc" into 16 bytes is
    // followed by 13 zeros. A capacity larger than the real buffer would therefore be overrun even
    // by a short text.
    std::memset(pBuffer, 0, given);
    if (!text.empty())
        std::memcpy(pBuffer, text.data(), text.size());
    return {};
}

} // namespace

Error return_string(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, std::string_view text) noexcept
{
    if (!piType)
        return missing("piType == nullptr");
    *piType = INFO_DATATYPE_STRING;
    return copy_string(pBuffer, piSize, text);
}

Error return_string(char* pBuffer, size_t* piSize, std::string_view text) noexcept
{
    return copy_string(pBuffer, piSize, text);
}

Error return_int32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, int32_t value) noexcept
{
    return return_fixed(piType, INFO_DATATYPE_INT32, pBuffer, piSize, value);
}

Error return_uint32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint32_t value) noexcept
{
    return return_fixed(piType, INFO_DATATYPE_UINT32, pBuffer, piSize, value);
}

Error return_uint32(void* pBuffer, size_t* piSize, uint32_t value) noexcept
{
    // Stands in for the type pointer this form lacks, as return_fixed refuses null.
    INFO_DATATYPE unused{};
    return return_fixed(&unused, INFO_DATATYPE_UINT32, pBuffer, piSize, value);
}

Error return_uint64(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value) noexcept
{
    return return_fixed(piType, INFO_DATATYPE_UINT64, pBuffer, piSize, value);
}

Error return_size_t(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, size_t value) noexcept
{
    return return_fixed(piType, INFO_DATATYPE_SIZET, pBuffer, piSize, value);
}

Error return_bool8(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool value) noexcept
{
    return return_fixed(piType, INFO_DATATYPE_BOOL8, pBuffer, piSize, static_cast<bool8_t>(value ? 1 : 0));
}

Error return_ptr(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, void const* value) noexcept
{
    // The address itself is the value delivered, so null is a valid answer and nothing is read
    // through it.
    return return_fixed(piType, INFO_DATATYPE_PTR, pBuffer, piSize, value);
}

Error return_buffer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, std::span<std::byte const> data) noexcept
{
    if (!piType)
        return missing("piType == nullptr");
    // Checked before the type is written, the reverse of return_fixed.
    if (!piSize)
        return missing("piSize == nullptr");
    *piType = INFO_DATATYPE_BUFFER;
    return copy_bytes(pBuffer, piSize, data);
}

} // namespace GenTL::Producer
