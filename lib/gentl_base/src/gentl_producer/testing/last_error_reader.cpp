/*
 * Both readers hand a zeroed 256-byte buffer and its capacity to their query and copy the result
 * into a LastError; the second one alone reports a failed read.
 */
#include "gentl_producer/testing/last_error_reader.h"

#include "gentl_producer/last_error.h"

namespace GenTL::Producer::Testing {

LastError last_error()
{
    GC_ERROR code = GC_ERR_SUCCESS;
    char text[256] = {};
    size_t size = sizeof text;
    GCGetLastError(&code, text, &size);
    return {code, text};
}

std::optional<LastError> recorded_last_error()
{
    GC_ERROR code = GC_ERR_SUCCESS;
    char text[256] = {};
    size_t size = sizeof text;
    if (return_last_error(&code, text, &size).failed())
        return std::nullopt;
    return LastError{code, text};
}

} // namespace GenTL::Producer::Testing
