#pragma once

// What one device's frame path keeps from frame to frame: the working copy for the simulated
// effects, the vignetting gain map, the byte table of black level, gamma and gain, the overlay's
// type text and the conversion state. Guarded by the device's transform mutex.

#include "vornix_img_filter/filter/ffc/ffc.h"
#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/img_data.h"
#include "vornix_img_pipe/transform_state.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace VirtualCamera::transform {

// The values a byte table was built from; compared bit for bit, so that a NaN setting does not
// rebuild the table on every frame.
struct byte_table_key {
    std::int32_t black_level = 0;
    std::uint64_t gamma_bits = 0;
    std::uint64_t gain_bits = 0;

    friend bool operator==(byte_table_key const&, byte_table_key const&) = default;
};

class context {
public:
    context();

    img_lib::img_data intermediate; // BGR24 working copy, the size of the source

    // The flat-field context and what it was built from (the floats compared bit for bit).
    std::array<std::uint32_t, 4> vignette_bits{};
    img::dim vignette_dim;
    bool flat_field_valid = false;
    std::shared_ptr<img_filter::filter::ffc::ffc_context> flat_field;

    // Black level, gamma and gain as one table over the byte values.
    bool byte_table_valid = false;
    byte_table_key byte_table_values;
    std::array<std::uint8_t, 256> byte_table{};

    // The overlay's second line and the destination type it describes.
    img::img_type overlay_type;
    std::string overlay_type_text;

    img_pipe::transform_state_object conversion; // single-threaded, no worker pool
};

} // namespace VirtualCamera::transform
