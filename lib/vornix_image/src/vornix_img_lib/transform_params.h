#pragma once

// The records every conversion call carries: call settings, image adjustments and the results
// that automatic tonemapping reports back.

#include "vornix_img_lib/bayer_pattern.h"

#include <array>
#include <optional>

namespace img {

struct transform_state_params {
    unsigned int cpu_features = 0; // img::cpu::cpu_features bits; 0 = what the system reports
    unsigned int thread_count = 0; // stripes of this call; 0 = the state's default
};

struct tonemapping_params {
    bool enable = false;
    bool auto_factors = true; // compute the factors from the image
    float intensity = 1.f;
    float global_brightness = 0.f;
    std::array<float, 4> factors{}; // the manual factors
};

using color_matrix = std::array<float, 9>; // row by row; rows and columns ordered R, G, B

inline constexpr color_matrix default_color_matrix{
    1.40625f,   -0.203125f, -0.203125f, //
    -0.203125f, 1.40625f,   -0.203125f, //
    -0.203125f, -0.203125f, 1.40625f,
};

struct img_transform_params {
    transform_state_params state_params;
    bool copy_if_no_path = true;      // no path: copy the source into the destination instead
    bool use_matrix_demosaic = false; // 8-bit Bayer to colour: matrix (1) or edge-directed (0)
    bool color_matrix_enable = false;
    img::color_matrix color_matrix = default_color_matrix;
    whitebalance_params whitebalance;
    float saturation = 1.f;
    float hue = 0.f;
    int brightness = 0; // 0..255, used as brightness / 256
    int contrast = 0;   // -64..255, used as contrast / 256
    int sharpness = 0;
    int denoise = 0;
    float gamma = 1.f;
    tonemapping_params tonemapping;
    bool smooth_2x2 = false;
    bool empia_fix = false;
    bool q417_pixelfix = false;
    int polarization_mode = 0; // 0..5
    float pwl_gain_db = 0.f;   // 0..120
    bool bayer_green_averaging = false;
};

struct transform_param_results {
    std::optional<tonemapping_params> tonemapping; // filled by automatic tonemapping only
};

// Brightness as applied: brightness / 256 with the value clamped to 0..255.
float effective_brightness(img_transform_params const& params) noexcept;
// Contrast as applied: contrast / 256 with the value clamped to -64..255.
float effective_contrast(img_transform_params const& params) noexcept;

} // namespace img
