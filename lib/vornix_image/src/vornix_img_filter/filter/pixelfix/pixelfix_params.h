#pragma once

// Working state of the pixel fix (a 2 x 4 pattern of pixel sensitivities measured from the image
// itself) and the three steps that fill it: set-up, brightness pass, gain table.

#include "vornix_img_lib/image_types.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace q417_pixelfix_internal {

// Position in the 2 x 4 group: 2 x row + column (rows 0..3, columns 0..1).
inline constexpr int position_count = 8;
inline constexpr int bucket_count = 8;

struct pixelfix_bucket {
    std::array<std::uint64_t, position_count> sum; // sums by position; averages once the table is built
    std::int32_t count;                            // cells added
    bool valid;                                    // counts as measured
};

// Lives at the start of a caller-provided scratch block (no constructor runs); the cell table
// follows it directly in the same block.
struct pixelfix_state_int {
    std::array<pixelfix_bucket, bucket_count> buckets;
    float precalc[256][position_count]; // gain by cell brightness and position
    std::int32_t cell_stride;           // ints per row of the cell table: width / 4 + 1
    std::int32_t* cells;                // one brightness (0..255) per 4-column x 8-row block
};

static_assert(sizeof(pixelfix_state_int) == 8784, "the pixel-fix state block has a fixed size");

void pixelfix_clear_and_setup_state(pixelfix_state_int& state, img::img_type type) noexcept;
void pixelfix_calc_brightness_y8(img::img_descriptor image, pixelfix_state_int& state) noexcept;
void pixelfix_calc_brightness_y16(img::img_descriptor image, pixelfix_state_int& state) noexcept;
void pixelfix_build_precalc_table(pixelfix_state_int& state) noexcept;

} // namespace q417_pixelfix_internal

namespace img_filter::filter::q417_pixelfix {

// Bytes of the state block for an image type: 8784 + 4 x (h / 8 + 1) x (w / 4 + 1); 0 for a
// negative size.
std::size_t get_scratch_space_size(img::img_type type) noexcept;

} // namespace img_filter::filter::q417_pixelfix
