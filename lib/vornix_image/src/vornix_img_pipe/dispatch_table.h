#pragma once

// The dispatch table of a CPU mask: the kernel sets the mask admits, fastest first.

#include "vornix_img_filter/dll_export/dispatch_types.h"

#include <vector>

namespace img_pipe::functions {

// Registered sets (test seam) first, then NEON, then portable; a set is admitted when every bit
// of its mask is in `mask`.
std::vector<img_filter::dispatch::func_list> create_filter_dispatch_table(unsigned mask);

// The masks of the admitted sets in table order ({8, 1} for the features of a 64-bit Arm system).
std::vector<unsigned> get_distinct_cpu_feature_providers(unsigned mask);

} // namespace img_pipe::functions

namespace img_pipe {

// The same for the features of the running system.
std::vector<unsigned> get_distinct_cpu_feature_providers();

} // namespace img_pipe
