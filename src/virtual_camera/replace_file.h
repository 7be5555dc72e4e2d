#pragma once

#include "gentl_producer/error.h"

#include <string_view>

namespace VirtualCamera {

// Writes `text` as the whole content of the file at `path` so that a failure part-way leaves the
// previous content: a regular (or new) file is written to a temporary file beside it, flushed
// and renamed over it, keeping an existing file's permission bits (a new one gets 0666 less the
// umask); a symbolic link is followed and its target replaced. Where no temporary file can be
// made in that directory, an existing regular file is rewritten in place only once the room for
// the new text is taken (otherwise it is left as it was), and a new one is not created. A target
// that is not a regular file (a device, a FIFO) is written in place without blocking on a
// missing reader, and gives up after 10 s without progress. Any failure: -1010 with a text
// naming the file and the system's reason.
GenTL::Error replace_file_contents(std::string_view path, std::string_view text);

} // namespace VirtualCamera
