#pragma once

// Owning images and the placement of one image view inside another.

#include "vornix_img_lib/image_types.h"

#include <cstddef>
#include <memory>

namespace img_lib {

// An image that owns its pixels. Copies share the pixels; the buffer is freed with its last holder.
struct img_data {
    enum class fill_type : int {
        uninitialized = 0,
        zeroed = 1, // any non-zero value acts the same
    };

    std::shared_ptr<std::byte[]> buffer;
    img::img_descriptor descriptor;

    // Drops the current buffer and allocates a tightly packed one of `type`.
    void reset_to(img::img_type const& type, fill_type fill = fill_type::uninitialized);

    // A new, tightly packed copy of `src` with flags 0, whatever its pitches and flags.
    static img_data make_copy(img::img_descriptor const& src);
};

// Changes both views so that they describe the overlap of `first` placed with its top left corner
// at `offset` inside `second`. Only plane 0 moves (single-plane formats). A view never grows past
// the memory it covered before; an empty overlap leaves views of length 0.
void adjust_img_offset_to_union_image(img::img_descriptor& first, img::img_descriptor& second,
                                      img::point offset) noexcept;

} // namespace img_lib
