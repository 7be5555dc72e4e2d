#pragma once
// What every format's check shares: reading a header's fields without reading past the file, and
// refusing a file from deep inside a walk.

#include "virtual_camera/generator/image_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace VirtualCamera::image_checks {

using bytes = std::span<unsigned char const>;

constexpr std::int64_t int_max = std::numeric_limits<int>::max();
// The codecs take no image wider or taller than this.
constexpr std::int64_t longest_side = std::int64_t{1} << 20;

// A file is refused from deep inside a header walk by throwing one of these; check_image turns it
// into its refusal.
struct refused {
    std::string why;
};
// The header ends before the walk does.
struct ends_early {};

[[noreturn]] inline void refuse(std::string why) { throw refused{std::move(why)}; }

// The white space of the codecs' isspace in the C locale (bytes above 0x7f are none).
constexpr bool is_space(int c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

inline bool holds(bytes b, std::size_t at, std::string_view s) noexcept
{
    return b.size() >= at && b.size() - at >= s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

// Reads fixed-size fields at given offsets; past the end throws ends_early.
struct fields {
    bytes b;
    bool big_endian = false;

    bool has(std::uint64_t at, std::uint64_t n) const noexcept { return at <= b.size() && b.size() - at >= n; }
    std::uint64_t get(std::uint64_t at, int n) const
    {
        if (!has(at, static_cast<std::uint64_t>(n)))
            throw ends_early{};
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            std::uint64_t const byte = b[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)];
            v |= big_endian ? byte << (8 * (n - 1 - i)) : byte << (8 * i);
        }
        return v;
    }
    std::uint8_t u8(std::uint64_t at) const { return static_cast<std::uint8_t>(get(at, 1)); }
    std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(get(at, 2)); }
    std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(get(at, 4)); }
    std::uint64_t u64(std::uint64_t at) const { return get(at, 8); }
    std::int32_t s32(std::uint64_t at) const { return static_cast<std::int32_t>(u32(at)); }
};

// Reads byte after byte as the codecs' byte streams do; past the end throws ends_early.
struct byte_stream {
    bytes b;
    std::size_t pos = 0;

    int get()
    {
        if (pos >= b.size())
            throw ends_early{};
        return b[pos++];
    }
};

// The size a header declares, as signed as the decoder holds it.
struct declared {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Refuses a size of no pixel, or of more than the codecs or the largest frame take.
inline void check_size(declared size)
{
    if (size.width < 1 || size.height < 1)
        refuse(fmt::format("its header declares {} x {} pixels, no image", size.width, size.height));
    if (size.width > longest_side || size.height > longest_side)
        refuse(fmt::format("its header declares {} x {} pixels, more on a side than the codecs decode ({})", size.width, size.height,
                           longest_side));
    if (static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) > largest_image_pixels)
        refuse(fmt::format("its header declares {} x {} pixels, more than the largest frame holds (8192 x 8192)", size.width,
                           size.height));
}

inline std::string header_is(image_codec codec, std::string_view what) { return fmt::format("its {} header {}", codec_name(codec), what); }


// sscanf's "%d" (or atoi) at `pos` of `s`: leading white space, a sign, digits; none without a
// digit. Values beyond int come out as int_max + 1 (or below int's least): the C library leaves
// their conversion open, so the callers refuse them.
inline std::optional<std::int64_t> scan_int(std::string_view s, std::size_t& pos)
{
    while (pos < s.size() && is_space(s[pos]))
        ++pos;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+'))
        negative = s[pos++] == '-';
    if (pos >= s.size() || !is_digit(s[pos]))
        return std::nullopt;
    std::int64_t value = 0;
    while (pos < s.size() && is_digit(s[pos]))
        value = std::min(value * 10 + (s[pos++] - '0'), int_max + 2);
    return negative ? -value : value;
}

constexpr bool fits_int(std::int64_t v) noexcept { return v >= -int_max - 1 && v <= int_max; }

} // namespace VirtualCamera::image_checks
