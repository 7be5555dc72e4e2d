#pragma once

// Test kit for image kernels: images of any format and size in exact allocations, padded pitches
// with canary bytes, bottom-up (negative pitch) views, and a runner that checks a kernel table
// entry's portable and NEON kernels against a scalar model of the stated rule.

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_lib/image_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace img_filter::test_kit {

// How an image lies in memory. Every plane has its own allocation, which ends exactly with the
// last byte of the plane's last (in memory) row, so that a read or write one byte too far is seen
// by AddressSanitizer.
struct image_layout {
    int padding = 0;        // bytes after every row but the last one in memory, filled with canaries
    bool bottom_up = false; // rows stored last to first: negative pitch, data at the last row in memory
    int offset = 0;         // canary bytes before the first row in memory: 1 puts the plane at an odd address

    std::string to_string() const;
};

// The layouts a kernel must handle alike: tight, padded, padded bottom-up, and a padding of 13 on a
// plane at an odd address, which puts every row of 16-bit and float samples off their alignment
// (the image model allows any pitch and plane address, so kernels read and write samples bytewise).
std::vector<image_layout> const& standard_layouts();

class test_image {
public:
    test_image(img::fourcc code, img::dim size, image_layout layout = {});

    img::img_descriptor const& desc() const noexcept { return desc_; }
    img::fourcc code() const noexcept { return desc_.fourcc; }
    img::dim size() const noexcept { return desc_.dim; }
    int plane_count() const noexcept { return int(planes_.size()); }
    int row_bytes(int plane = 0) const noexcept { return planes_[std::size_t(plane)].row_bytes; }
    int rows(int plane = 0) const noexcept { return planes_[std::size_t(plane)].rows; }
    std::uint8_t* row(int y, int plane = 0) noexcept;
    std::uint8_t const* row(int y, int plane = 0) const noexcept;

    // Pixel bytes only; padding keeps its canaries.
    void fill(std::uint8_t value);
    void fill_random(std::uint32_t seed);
    void copy_pixels_from(test_image const& other); // same code and size, any layout

    // The pixel bytes row after row, plane after plane (no padding).
    std::vector<std::uint8_t> pixels() const;

    // Empty when every padding byte still holds its canary; otherwise where the first damage is.
    std::string damaged_canary() const;

private:
    struct plane {
        struct release {
            void operator()(std::uint8_t* p) const noexcept;
        };
        std::unique_ptr<std::uint8_t[], release> memory; // zeroed at the start
        std::size_t size = 0;
        int row_bytes = 0;
        int rows = 0;
        int stride = 0; // row_bytes + padding
    };
    std::vector<plane> planes_;
    img::img_descriptor desc_;
    image_layout layout_;
};

// Whether two images of one code and size hold the same pixel bytes; on failure names the first
// differing byte by plane, row, pixel and byte within the pixel.
::testing::AssertionResult same_pixels(test_image const& expected, test_image const& actual);

// A 4096 x 4096 image of a 3- or 4-byte-per-pixel format (say "BGR3", "HSV3" or "BGR4") whose
// pixel i holds the bytes (i & 0xFF, (i >> 8) & 0xFF, i >> 16): every 24-bit value once. A fourth
// byte keeps the image's fill.
test_image all_24bit_values(img::fourcc code);

// Exhaustive sweeps run only in an optimised build without sanitizers.
bool exhaustive_checks_enabled();

// A scalar model of a kernel's stated rule: writes dst (pre-filled as the kernel's destination
// is) from src. Written from the rule, not from the kernel.
using image_model = std::function<void(test_image& dst, test_image const& src)>;

// A model from a per-pixel rule over single-plane formats: rule(dst pixel, src pixel) for every
// pixel, the pixel sizes taken from the formats' bits per pixel.
using pixel_rule = std::function<void(std::uint8_t* dst, std::uint8_t const* src)>;
image_model per_pixel_model(pixel_rule rule);

// Whether every pixel of dst is what the rule makes of the same pixel of src, row by row (for
// images too large to model whole); on failure names the first differing pixel.
::testing::AssertionResult pixels_follow_rule(test_image const& dst, test_image const& src, pixel_rule const& rule);

// One kernel to check: a portable kernel, optionally its NEON twin, and the model. The NEON kernel
// runs only on sizes its table entry admits.
struct kernel_case {
    std::string name;
    img::fourcc dst = img::fourcc::none;
    img::fourcc src = img::fourcc::none;
    image_model model;
    dispatch::binary_kernel portable = nullptr;
    dispatch::binary_kernel neon = nullptr;
    img::dim neon_min{1, 1};
    img::dim neon_multiple{1, 1};
};

// Widths 1 to 40 at heights 1 to 3, and a few large odd sizes.
std::vector<img::dim> odd_sizes();

// For every size: a random source in every standard layout, destinations in every standard layout
// pre-filled with 0x00 and with 0xFF; each kernel must give the model's bytes, leave its canaries
// and its source alone. Failures go to the current test.
void check_kernel_case(kernel_case const& c, std::span<img::dim const> sizes, std::uint32_t seed = 1);

// Runs a kernel on one destination and source; fails the current test when it wrote outside the
// destination's rows or touched the source.
void run_checked(dispatch::binary_kernel kernel, test_image& dst, test_image const& src);

// "BGR3" and the like, for messages.
std::string fourcc_text(img::fourcc code);

// The first entry of a table with these codes, whatever its size limits; null if none.
dispatch::binary_function_info const* find_entry(dispatch::binary_table table, img::fourcc dst, img::fourcc src);
// The first such entry of the first table that has one.
dispatch::binary_function_info const* find_entry(std::span<dispatch::binary_table const> tables, img::fourcc dst,
                                                 img::fourcc src);

} // namespace img_filter::test_kit
