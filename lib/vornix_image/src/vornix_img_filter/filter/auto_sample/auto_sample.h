#pragma once

// Sparse colour samples of raw Bayer, BGR, float and PWL images and the brightness of mono images,
// for the automatic algorithms.

#include "vornix_img_lib/image_types.h"

#include <array>
#include <cstdint>

namespace auto_alg::impl {

// One colour sample, ordered R, Gr (green of a red row), B, Gb (green of a blue row).
struct sample_entry {
    std::uint8_t r = 0;
    std::uint8_t gr = 0;
    std::uint8_t b = 0;
    std::uint8_t gb = 0;
};

struct auto_sample_points {
    static constexpr int max_samples = 1500;
    std::int32_t count = 0;
    std::array<sample_entry, max_samples> samples{};
};

struct rgbf_sample {
    float r = 0.f;
    float g = 0.f; // mean of the two greens
    float b = 0.f;
};

struct image_sampling_points_rgbf {
    static constexpr int max_samples = auto_sample_points::max_samples;
    std::int32_t count = 0;
    std::array<rgbf_sample, max_samples> samples{};
};

struct image_sampling_data {
    bool is_float = false;
    union {
        auto_sample_points points; // when !is_float
        image_sampling_points_rgbf points_rgbf;
    };

    image_sampling_data() noexcept : points{} {}
};

// Mean brightness on the 0..1 scale and the fraction of bright samples; (-1, -1) without samples.
struct mono_sample_result {
    float brightness = -1.f;
    float bright_fraction = -1.f;
};

// Grid step: (0, 0) when a side is 3 or less, else width / 41 (1 up to 40) and height / 31 (1 up to 30).
img::dim calc_image_sample_step_dim(img::img_descriptor const& image) noexcept;

bool can_auto_sample_by_imgu8(img::fourcc code) noexcept;
// Takes at most max_samples cells in grid order; `count` is set first.
void auto_sample_by_imgu8(img::img_descriptor const& image, auto_sample_points& points) noexcept;

void auto_sample_byfloat(img::img_descriptor const& image, image_sampling_points_rgbf& points) noexcept;
void auto_sample_pwl_bayer(img::img_descriptor const& image, image_sampling_points_rgbf& points) noexcept;

bool can_auto_sample_by_img(img::fourcc code) noexcept;
// True when at least one sample was taken.
bool auto_sample_by_img(img::img_descriptor const& image, image_sampling_data& data) noexcept;

mono_sample_result auto_sample_mono_imgu8(img::img_descriptor const& image) noexcept;
mono_sample_result auto_sample_mono_img(img::img_descriptor const& image) noexcept;

} // namespace auto_alg::impl
