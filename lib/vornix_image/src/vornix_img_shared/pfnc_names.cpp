/*
 * Finds the name and description of a 32-bit pixel format code in one constant table filled from
 * an include. Both lookups go through a binary search, which relies on the ascending order that is
 * checked at compile time. The img_lib::pfnc functions only cast a plain integer and forward to
 * the same lookups.
 */
#include "vornix_img_shared/pfnc_names.h"

#include <algorithm>
#include <array>

namespace pfnc_helper {
namespace {

constexpr pfnc_table_entry table[] = {
#include "vornix_img_shared/pfnc_table.inc"
};

constexpr bool is_strictly_ascending()
{
    for (std::size_t i = 1; i < std::size(table); ++i) {
        // Equal neighbours fail as well, so a duplicate code stops the build.
        if (table[i - 1].code >= table[i].code) {
            return false;
        }
    }
    return true;
}
static_assert(is_strictly_ascending(), "the PFNC table must be sorted by code without duplicates");

const pfnc_table_entry* find_entry(std::uint32_t code) noexcept
{
    const auto it = std::lower_bound(std::begin(table), std::end(table), code,
                                     [](const pfnc_table_entry& e, std::uint32_t c) { return e.code < c; });
    // lower_bound gives the first entry not below the code, which for an unknown code is the next
    // higher one or the end, so both checks are needed.
    return (it != std::end(table) && it->code == code) ? it : nullptr;
}

} // namespace

const char* GetPixelFormatName(PfncFormat format) noexcept
{
    const auto* e = find_entry(format);
    return e ? e->name : nullptr;
}

const char* GetPixelFormatDescription(PfncFormat format) noexcept
{
    const auto* e = find_entry(format);
    return e ? e->description : nullptr;
}

std::span<const pfnc_table_entry> pixel_format_table() noexcept
{
    return table;
}

} // namespace pfnc_helper

namespace img_lib::pfnc {

const char* get_pfnc_name(unsigned int pfnc_code) noexcept
{
    return pfnc_helper::GetPixelFormatName(static_cast<pfnc_helper::PfncFormat>(pfnc_code));
}

const char* get_pfnc_description(unsigned int pfnc_code) noexcept
{
    return pfnc_helper::GetPixelFormatDescription(static_cast<pfnc_helper::PfncFormat>(pfnc_code));
}

} // namespace img_lib::pfnc
