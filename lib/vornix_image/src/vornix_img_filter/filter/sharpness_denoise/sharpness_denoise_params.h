#pragma once

// Factors of the sharpness and denoise kernels from the two user levels.

#include "vornix_img_lib/image_types.h"

#include <cstdint>

namespace img_filter::filter::sharpness_denoise::detail {

// 16-bit planes.
struct alg_params {
    float denoise_gain = 0.f;
    float denoise_offset = 0.f;
    float sharpen_centre = 0.f;
    float sharpen_sum = 0.f;

    friend constexpr bool operator==(alg_params const&, alg_params const&) noexcept = default;
};

// 8-bit planes, fixed point.
struct alg_params2 {
    std::int32_t denoise_gain = 0;   // x 64
    std::int32_t denoise_offset = 0; // x 256
    std::int32_t sharpen_centre = 0; // x 4096
    std::int32_t sharpen_sum = 0;    // x 4096

    friend constexpr bool operator==(alg_params2 const&, alg_params2 const&) noexcept = default;
};

// The five-int form: the denoise pair and the sharpening row's A, B and F.
struct alg_params_y8 {
    std::int32_t denoise_gain = 0;   // x 64
    std::int32_t denoise_offset = 0; // x 256
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t f = 0;

    friend constexpr bool operator==(alg_params_y8 const&, alg_params_y8 const&) noexcept = default;
};

// Denoise levels are clamped to 0..25; sharpness levels outside 1..14 mean no sharpening.
alg_params calc_alg_params(int denoise, int sharpness) noexcept;
alg_params2 calc_alg_params2_y8(int denoise, int sharpness) noexcept;
alg_params_y8 calc_alg_params_y8(int denoise, int sharpness) noexcept;

// Handles an image too narrow (below 5 pixels) for the 5 x 5 chroma averaging by copying it ("YU8p"
// and "YUGp": only planes 1 and 2); returns false and does nothing for wider images.
bool apply_plane_5x5_avg_small_image(img::img_descriptor dst, img::img_descriptor src) noexcept;

} // namespace img_filter::filter::sharpness_denoise::detail
