#pragma once

// Readers of the calling thread's last error, for tests of the exported functions.

#include "gentl_producer/GenTL.h"

#include <optional>
#include <ostream>
#include <string>

namespace GenTL::Producer::Testing {

struct LastError {
    GC_ERROR code = GC_ERR_SUCCESS;
    std::string text;

    bool operator==(LastError const&) const = default;
    friend std::ostream& operator<<(std::ostream& out, LastError const& error)
    {
        return out << error.code << " \"" << error.text << '"';
    }
};

// The last error as GCGetLastError answers it; success and "" where it writes nothing.
LastError last_error();
// The record behind it, read without the exported function (so without call trace, and also
// while the library is not initialised); nothing when the read fails.
std::optional<LastError> recorded_last_error();

} // namespace GenTL::Producer::Testing
