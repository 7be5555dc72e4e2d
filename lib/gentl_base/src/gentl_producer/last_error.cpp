/*
 * Keeps the latest failure of each thread as a code and a text in a fixed-size buffer.
 * return_error is the one writer, log_return_failed_func ends in it after tracing, and
 * return_last_error copies the record out. The record is thread-local, so it needs no lock, and a
 * thread sees only its own failures.
 */
#include "gentl_producer/last_error.h"

#include "gentl_producer/logging.h"

#include <algorithm>
#include <cstring>

namespace GenTL::Producer {

namespace {

constexpr std::size_t last_error_capacity = 256; // 255 characters and a NUL

struct last_error_state {
    GC_ERROR code = GC_ERR_SUCCESS;
    char text[last_error_capacity] = "No Error";
};

thread_local last_error_state t_last_error;

} // namespace

GC_ERROR return_error(Error const& error) noexcept
{
    if (error.ok())
        return GC_ERR_SUCCESS;
    auto& last = t_last_error;
    last.code = error.code();
    auto const text = error.text();
    // One byte stays free for the NUL: a text of 300 characters is cut to 255 and the NUL lands at
    // index 255.
    auto const n = std::min(text.size(), last_error_capacity - 1);
    if (n != 0)
        std::memcpy(last.text, text.data(), n);
    last.text[n] = '\0';
    return error.code();
}

GC_ERROR return_error(Error const& error, char const*) noexcept
{
    return return_error(error);
}

GC_ERROR log_return_failed_func(unsigned int, Error const& error, char const*, std::source_location location) noexcept
{
    Debug::log_error_exit(error, location);
    return return_error(error);
}

Error return_last_error(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) noexcept
{
    if (!piErrorCode)
        return Error(GC_ERR_INVALID_PARAMETER, "piErrorCode == nullptr");
    auto const& last = t_last_error;
    *piErrorCode = last.code;
    if (!piSize)
        return Error(GC_ERR_INVALID_PARAMETER, "piSize == nullptr");
    auto const n = std::strlen(last.text);
    // The capacity is read before *piSize is overwritten. "No Error" needs 9 bytes, so a capacity
    // of 8 fails but leaves 9 in *piSize.
    auto const given = *piSize;
    *piSize = n + 1;
    if (!sErrText)
        return {};
    if (given < n + 1)
        return Error(GC_ERR_BUFFER_TOO_SMALL);
    std::memset(sErrText, 0, given);
    std::memcpy(sErrText, last.text, n);
    return {};
}

} // namespace GenTL::Producer
