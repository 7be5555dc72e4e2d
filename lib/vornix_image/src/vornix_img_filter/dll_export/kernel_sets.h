#pragma once

// The two built-in kernel sets: portable code (CPU mask 1) and ARMv8 NEON (CPU mask 8).
// Each call returns a copy of a record filled once per process.

#include "vornix_img_filter/dll_export/dispatch_types.h"

namespace img_filter::dll_export::c {
img_filter::dispatch::func_list c_get_func_list();
} // namespace img_filter::dll_export::c

namespace img_filter::dll_export::neon {
// Without the NEON kernels in the build the record keeps its mask, with null words and empty lists.
img_filter::dispatch::func_list neon_get_func_list();
} // namespace img_filter::dll_export::neon
