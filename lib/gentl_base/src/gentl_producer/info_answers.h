#pragma once

#include "gentl_producer/error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Delivery of one info value through the (piType, pBuffer, piSize) out-parameters: the type,
// the size needed, a null buffer as size query, -1016 for a short buffer, -1009 for a missing
// pointer. Nothing here records a last error; the exported call does.
namespace GenTL::Producer {

Error return_string(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, std::string_view text) noexcept;
Error return_string(char* pBuffer, size_t* piSize, std::string_view text) noexcept;
Error return_int32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, int32_t value) noexcept;
Error return_uint32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint32_t value) noexcept;
Error return_uint32(void* pBuffer, size_t* piSize, uint32_t value) noexcept;
Error return_uint64(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value) noexcept;
Error return_size_t(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, size_t value) noexcept;
Error return_bool8(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool value) noexcept;
Error return_ptr(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, void const* value) noexcept;
Error return_buffer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, std::span<std::byte const> data) noexcept;

} // namespace GenTL::Producer
