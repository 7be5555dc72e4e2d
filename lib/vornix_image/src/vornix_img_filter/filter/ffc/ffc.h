#pragma once

// Flat-field correction: a per-pixel gain (and optionally an offset subtracted first), built once
// from a reference image, a reference and a dark image, or the radial vignette model, and applied
// in place to "BGR3", "BGR4" and "Y800" images.

#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/img_data.h"

#include <memory>

namespace img {

// Settings of the radial vignette model; each is clamped where it is used.
struct vignette_params {
    float amount = 0.f;       // depth of the corrected fall-off, 0..1
    float power = 1.f;        // exponent of the fall-off curve, 0.1..1.95
    float inner_offset = 0.f; // normalised radius where the fall-off starts, 0..0.9
    float outer_offset = 0.f; // normalised radius of full depth, 0..0.9 and above inner_offset

    friend constexpr bool operator==(vignette_params const&, vignette_params const&) noexcept = default;
};

} // namespace img

namespace img_filter::filter::ffc {

struct ffc_context {
    img_lib::img_data gain;   // "RAWf", one float per pixel, tightly packed
    img_lib::img_data offset; // empty, or a copy of the dark image (one float per pixel)
};

// Gain = image mean / pixel, pixels at or below 0.01 (and NaN) counting as 0.01.
std::shared_ptr<ffc_context> generate_context(img::img_descriptor const& ref);
// The same over ref - dark, with the dark image kept as the offset.
std::shared_ptr<ffc_context> generate_context(img::img_descriptor const& ref, img::img_descriptor const& dark);
// The radial model at `dim`.
std::shared_ptr<ffc_context> generate_context(img::vignette_params const& params, img::dim dim);

// Corrects "BGR3", "BGR4" (alpha kept) and "Y800" images in place; other formats are left alone.
// Only the pixels the gain image covers are corrected; an offset is read only inside its own size.
void apply_ref(ffc_context const& ctx, img::img_descriptor const& image) noexcept;

} // namespace img_filter::filter::ffc
