#pragma once

// The image model: pixel-format codes, sizes, image types, non-owning image views and the
// per-format type information every other part of the image library computes from.

#include <array>
#include <cstdint>
#include <string_view>

namespace img {

// A pixel format as four ASCII characters, the first character in the lowest byte; 0 = none.
// Letter case is significant, and "Y10 ", "Y12 " and "Y16 " end in a blank (named Y10, Y12, Y16).
enum class fourcc : std::uint32_t {
    none = 0,
#define QV9_FOURCC(name, a, b, c, d)                                                               \
    name = std::uint32_t(a) | (std::uint32_t(b) << 8) | (std::uint32_t(c) << 16) | (std::uint32_t(d) << 24),
#include "vornix_img_lib/fourcc_codes.def"
#undef QV9_FOURCC
};

constexpr fourcc make_fourcc(char c0, char c1, char c2, char c3) noexcept
{
    return fourcc(std::uint32_t(std::uint8_t(c0)) | (std::uint32_t(std::uint8_t(c1)) << 8) |
                  (std::uint32_t(std::uint8_t(c2)) << 16) | (std::uint32_t(std::uint8_t(c3)) << 24));
}

// "BGR3" -> fourcc; texts shorter than four characters are padded with zero bytes.
constexpr fourcc make_fourcc(std::string_view text) noexcept
{
    auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    return make_fourcc(at(0), at(1), at(2), at(3));
}

constexpr std::uint32_t to_uint(fourcc code) noexcept { return static_cast<std::uint32_t>(code); }

struct dim {
    int width = 0;
    int height = 0;

    friend constexpr bool operator==(dim, dim) noexcept = default;
};

// Column and line of a position from the top left corner.
struct point {
    int x = 0;
    int y = 0;

    friend constexpr bool operator==(point, point) noexcept = default;
};

struct img_type {
    img::fourcc fourcc = img::fourcc::none;
    img::dim dim;
    int buffer_length = 0; // bytes of a tightly packed image of this code and size

    friend constexpr bool operator==(img_type const&, img_type const&) noexcept = default;
};

struct img_plane {
    std::uint8_t* data = nullptr;
    int pitch = 0; // bytes from the start of one line to the start of the next; may be negative
};

struct img_descriptor {
    // Bits of `flags`.
    static constexpr std::uint32_t rows_above_valid = 1;
    static constexpr std::uint32_t rows_below_valid = 2;
    static constexpr std::uint32_t read_only = 8;

    img::fourcc fourcc = img::fourcc::none;
    img::dim dim;
    int buffer_length = 0; // bytes the view covers from planes[0].data on
    std::uint32_t flags = 0;
    std::array<img_plane, 4> planes{};
};

} // namespace img

struct fourcc_plane_info {
    img::fourcc fourcc = img::fourcc::none;
    int bits_per_pixel = 0;
    int x_divisor = 1;
    int y_divisor = 1;
};

struct fourcc_type_info {
    int bits_per_pixel = -1; // average over all planes; -1 for an unknown code, 0 for "MJPG"
    bool is_mono = false;
    bool is_yuv = false;
    bool is_float = false;
    bool is_hsv = false;
    bool is_polarization = false;
    bool is_pwl = false;
    int width_granularity = 1;
    int height_granularity = 1;
    int plane_count = 1;
    std::array<fourcc_plane_info, 4> planes{};
};

namespace img {

fourcc_type_info get_fourcc_type_info(img::fourcc code) noexcept;

// Bytes of one line of plane `plane` of an image `width` pixels wide: ((bits x width) / x divisor) / 8
// of the plane for planar codes, (bits x width) / 8 for single-plane ones. Computed in 64 bits;
// a negative result (unknown code, negative width) or one beyond INT32_MAX gives 0.
int calc_line_bytes(fourcc_type_info const& info, int plane, int width) noexcept;

// Lines of plane `plane` of an image `height` lines high (height / y divisor for planar codes).
int calc_plane_lines(fourcc_type_info const& info, int plane, int height) noexcept;

// Minimum (tightly packed) buffer length of a code and size. Computed in 64 bits: a length beyond
// INT32_MAX cannot be described by the model and gives 0, as do unknown codes and negative sizes.
int calc_minimum_buffer_length(img_type const& type) noexcept;

img_type make_img_type(img::fourcc code, img::dim size) noexcept;

// A view over one caller-owned block holding the planes one after another. A size whose packed
// length would exceed INT32_MAX yields a view without planes (all null, pitch 0) and length 0.
img_descriptor make_img_desc_from_linear_memory(img_type const& type, void* data) noexcept;

} // namespace img
