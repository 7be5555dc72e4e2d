#pragma once

// Conversion between the library's fourcc codes and GenICam PFNC pixel-format codes.

#include "vornix_img_lib/image_types.h"

#include <cstdint>
#include <span>

namespace img_lib::pfnc {

struct mapping_entry {
    std::uint32_t pfnc_code; // 0: the fourcc has no PFNC code
    img::fourcc fourcc;
};

// The mapping table in search order (first match wins in both directions).
std::span<mapping_entry const> mapping_table() noexcept;

// PFNC code of the first entry with this fourcc; 0 when none has it.
std::uint32_t fourcc_to_pfnc(img::fourcc code) noexcept;

// Fourcc of the first entry with this PFNC code; 0 when none has it. Entries without a PFNC code
// never match, so the code 0 gives 0.
img::fourcc pfnc_to_fourcc(unsigned int pfnc_code) noexcept;

} // namespace img_lib::pfnc
