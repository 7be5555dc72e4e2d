#pragma once

#include <cstdint>
#include <span>

#include "vornix_img_shared/pfnc_format.h"

namespace pfnc_helper {

// PFNC name of a code ("Mono8"; 0 gives "InvalidPixelFormat"), or null for a code the table lacks.
const char* GetPixelFormatName(PfncFormat format) noexcept;
// One-line description of a code ("Monochrome 8-bit"), or null for a code the table lacks.
const char* GetPixelFormatDescription(PfncFormat format) noexcept;

struct pfnc_table_entry {
    std::uint32_t code;
    const char* name;
    const char* description;
};

// Every known code with its texts, ascending by code.
std::span<const pfnc_table_entry> pixel_format_table() noexcept;

} // namespace pfnc_helper

namespace img_lib::pfnc {

const char* get_pfnc_name(unsigned int pfnc_code) noexcept;
const char* get_pfnc_description(unsigned int pfnc_code) noexcept;

} // namespace img_lib::pfnc
