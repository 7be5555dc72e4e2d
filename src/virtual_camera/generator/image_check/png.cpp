// PNG: the IHDR chunk libpng requires first, then every chunk libpng reads before and after the
// image data. Beyond the pixels, libpng inflates compressed text (zTXt, iTXt) and the ICC profile
// (iCCP) as it reads them, each up to 8,000,000 bytes, and keeps them until the decode ends; a
// compressed chunk of a few KB inflates to that, so a few hundred of them would cost gigabytes and
// seconds. The check inflates them as libpng will and bounds the sum. OpenCV then parses an eXIf
// chunk, copying each text field once for every entry that names it: bounded as well.

#include "virtual_camera/generator/image_check/formats.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string_view>

namespace VirtualCamera::image_checks {

namespace {

constexpr auto codec = image_codec::png;

// libpng's limit for one chunk's inflated data (its default user_chunk_malloc_max), with the
// prefix and terminator it keeps beside it.
constexpr std::uint64_t libpng_chunk_limit = 8'000'000;

// How many bytes inflating `stream` gives, counted up to `most` (then one more at most): what
// libpng's first pass over a compressed chunk inflates before it stops.
std::uint64_t inflated_size(bytes stream, std::uint64_t most)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::bad_alloc();
    z.next_in = const_cast<unsigned char*>(stream.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(stream.size(), 0x7fffffff));
    std::array<unsigned char, 64 * 1024> out{};
    std::uint64_t total = 0;
    int status = Z_OK;
    while (status == Z_OK && total <= most) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        total += out.size() - z.avail_out;
        if (status == Z_BUF_ERROR || (status == Z_OK && z.avail_out == out.size()))
            break; // no progress: the stream ends early
    }
    inflateEnd(&z);
    return total;
}

// The offset of the compressed stream in a zTXt, iTXt or iCCP chunk's data, or none where
// libpng inflates nothing (an uncompressed iTXt, no keyword's end).
std::optional<std::size_t> compressed_part(bytes data, std::string_view type)
{
    auto const after_nul = [&](std::size_t from) -> std::optional<std::size_t> {
        auto const end = std::find(data.begin() + static_cast<std::ptrdiff_t>(std::min(from, data.size())), data.end(), 0);
        if (end == data.end())
            return std::nullopt;
        return static_cast<std::size_t>(end - data.begin()) + 1;
    };
    auto const keyword_end = after_nul(0);
    if (!keyword_end)
        return std::nullopt;
    if (type != "iTXt")
        return *keyword_end + 1; // the compression method
    // iTXt: compression flag and method, language tag, translated keyword, text.
    if (*keyword_end + 2 > data.size() || data[*keyword_end] != 1)
        return std::nullopt;
    auto const language_end = after_nul(*keyword_end + 2);
    if (!language_end)
        return std::nullopt;
    return after_nul(*language_end);
}

} // namespace

declared png_size(bytes file)
{
    fields const f{file, true};
    if (f.u32(8) != 13 || !holds(file, 12, "IHDR"))
        refuse(header_is(codec, "does not begin with its image header"));
    std::uint8_t const depth = f.u8(24);
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        refuse(header_is(codec, fmt::format("declares {}-bit samples", depth)));
    f.u32(29); // the chunk's CRC
    declared const size{f.u32(16), f.u32(20)};

    // Every chunk up to IEND or the end of the file, whatever its CRC or place: libpng may read
    // each of them, before the image data or after it.
    std::uint64_t inflated = 0;
    for (std::uint64_t at = 8; f.has(at, 8);) {
        std::uint64_t const length = f.u32(at);
        std::string_view const type(reinterpret_cast<char const*>(file.data() + at + 4), 4);
        if (length > 0x7fffffff || !f.has(at + 8, length))
            break; // libpng stops there with an error
        bytes const data = file.subspan(static_cast<std::size_t>(at + 8), static_cast<std::size_t>(length));
        if (type == "IEND")
            break;
        if (type == "zTXt" || type == "iTXt" || type == "iCCP") {
            if (auto const from = compressed_part(data, type); from && *from <= data.size()) {
                std::uint64_t const left = largest_png_inflated - inflated;
                inflated += std::min(inflated_size(data.subspan(*from), std::min(left, libpng_chunk_limit)), libpng_chunk_limit);
                if (inflated > largest_png_inflated)
                    refuse(fmt::format("its PNG text and profile chunks inflate to more than the module decodes ({} MiB)",
                                       largest_png_inflated >> 20));
            }
        } else if (type == "eXIf" && exif_text_bytes(data) > largest_exif_text) {
            refuse(fmt::format("its EXIF data make the decoder copy more than {} MiB of text", largest_exif_text >> 20));
        }
        at += 12 + length;
    }
    return size;
}

} // namespace VirtualCamera::image_checks
