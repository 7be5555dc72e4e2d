#pragma once

// The file descriptors open in the test process, found by asking each possible one (so without
// /proc too): for tests that show a decode, a load or a preparation leaves none behind.

#include <fcntl.h>

#include <set>

namespace GenTL::Producer::Testing {

inline std::set<int> open_descriptors()
{
    std::set<int> open;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) >= 0)
            open.insert(fd);
    return open;
}

} // namespace GenTL::Producer::Testing
