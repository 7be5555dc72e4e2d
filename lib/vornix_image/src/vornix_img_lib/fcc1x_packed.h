#pragma once

// Packings of the 10- and 12-bit raw formats and what a fourcc says about its packing.

#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/image_types.h"

namespace img::fcc1x_packed {

// How the samples of a 10- or 12-bit raw format lie in a row, per pixel x.
enum fccXX_pack_type : int {
    fcc10 = 0,         // one little-endian 16-bit word per pixel, sample in bits 0..9
    fcc10_mipi = 1,    // 4 pixels in 5 bytes: four high bytes, then the four low bit pairs
    fcc10_spacked = 2, // 4 pixels in 5 bytes as a little-endian bit stream
    fcc12 = 3,         // one little-endian 16-bit word per pixel, sample in bits 0..11
    fcc12_mipi = 4,    // 2 pixels in 3 bytes: two high bytes, then both low nibbles
    fcc12_packed = 5,  // 2 pixels in 3 bytes: high byte, both low nibbles, high byte
    fcc12_spacked = 6, // 2 pixels in 3 bytes as a little-endian bit stream
    none = 7,          // not a 10/12-bit packing (8-bit and 16-bit formats included)
};

struct fcc1x_pack_info {
    fccXX_pack_type pack_type = none;
    bool is_mono = false;
    // Phase of the first pixel; RGGB (3) for the mono formats and for `none`.
    img::by_transform::by_pattern pattern = img::by_transform::RGGB;

    friend constexpr bool operator==(fcc1x_pack_info const&, fcc1x_pack_info const&) = default;
};

// The packing, mono flag and cell order of a 10/12-bit raw fourcc. The Bayer codes of one
// packing differ only in their cell order, the "Y..." code of the packing is its mono form;
// every other code gives {none, not mono, RGGB}.
fcc1x_pack_info get_fcc1x_pack_info(img::fourcc code) noexcept;

} // namespace img::fcc1x_packed
