// EXIF data as OpenCV's reader parses them (PNG's eXIf chunk, JPEG's APP1): the entries of the
// first directory only, each text field copied whole, also for an entry whose tag an earlier one
// already gave. 65535 entries naming one field of megabytes would copy terabytes.

#include "virtual_camera/generator/image_check/formats.h"

#include <algorithm>
#include <array>

namespace VirtualCamera::image_checks {

std::uint64_t exif_text_bytes(bytes exif)
{
    if (exif.size() < 2 || exif[0] != exif[1] || (exif[0] != 'I' && exif[0] != 'M'))
        return 0; // the reader stops before the entries
    fields const f{exif, exif[0] == 'M'};
    // The reader throws (and stops) where a field would reach past the end.
    auto const readable = [&](std::uint64_t at, int n) { return f.has(at, static_cast<std::uint64_t>(n)); };
    if (!readable(2, 2) || f.u16(2) != 0x2a || !readable(4, 4))
        return 0;
    std::uint64_t const directory = f.u32(4);
    if (!readable(directory, 2))
        return 0;
    std::uint64_t const entries = f.u16(directory);
    // The text tags: description, make, model, software, date and time, copyright.
    constexpr std::array<std::uint16_t, 6> texts{0x010e, 0x010f, 0x0110, 0x0131, 0x0132, 0x8298};
    std::uint64_t copied = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        std::uint64_t const entry = directory + 2 + 12 * i;
        if (!readable(entry, 2))
            break;
        if (std::find(texts.begin(), texts.end(), f.u16(entry)) == texts.end())
            continue; // other tags copy a few bytes at most (counted as not stopping the reader)
        if (!readable(entry + 4, 4))
            break;
        std::uint64_t const size = f.u32(entry + 4);
        std::uint64_t at = 8; // where the reader takes a short text from
        if (size > 4) {
            if (!readable(entry + 8, 4))
                break;
            at = f.u32(entry + 8);
        }
        if (at > exif.size() || at + size > exif.size())
            break;
        copied += size;
    }
    return copied;
}

} // namespace VirtualCamera::image_checks
