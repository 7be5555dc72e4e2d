#pragma once

#include "gentl_producer/error.h"

#include <source_location>

namespace GenTL::Producer {

// The GC_ERROR of `error`; a failure is first recorded as the calling thread's last error
// (its text cut to 255 characters). Success leaves the last error as it was.
GC_ERROR return_error(Error const& error) noexcept;
GC_ERROR return_error(Error const& error, char const* function_name) noexcept;

// For failures found before the module was looked up: writes the failure trace line (when
// API tracing is on) and then does what return_error does.
GC_ERROR log_return_failed_func(unsigned int, Error const& error, char const* function_name,
    std::source_location location = std::source_location::current()) noexcept;

// The thread's last error through GCGetLastError's out-parameters.
Error return_last_error(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) noexcept;

} // namespace GenTL::Producer
