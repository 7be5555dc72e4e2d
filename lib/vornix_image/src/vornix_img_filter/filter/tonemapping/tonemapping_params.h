#pragma once

// Tonemapping parameters: the factors of out = scale x v / (v + P(a)) + offset, their automatic
// estimation with a 21-frame history, the 65536-entry power curve P and the per-format tables the
// kernels read.

#include "vornix_img_lib/image_types.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace img_filter::filter::tonemapping {

struct tonemapping_factors {
    float intensity = 0.f;         // the curve input is multiplied by e^-intensity
    float global_brightness = 0.f; // mix between the pixel (0) and the image mean (1)
    float mean = 0.f;              // mean brightness of the image, 0..1
    float power = 0.f;             // exponent of the curve
    float scale = 0.f;             // output gain
    float offset = 0.f;            // output offset

    // mean, power and scale from the manual values clamped to 0..1, 0..1000 and 0..1000 (NaN
    // giving 0); offset taken unchanged; intensity and global_brightness are not touched.
    void init_internal_state(std::array<float, 4> const& manual) noexcept;
};

namespace detail {

inline constexpr int curve_size = 65536;

// Which derived table the area holds.
enum derived_kind : int { derived_mono8 = 0, derived_mono16 = 1, derived_color8 = 2, derived_color16 = 3 };

struct pow_lookup_table {
    // The factors the curve was built for; the start values make the first use build it.
    float intensity = -1000.f;
    float global_brightness = -1.f;
    float mean = -1.f;
    float power = -1.f;
    std::array<float, curve_size> curve{};
    union derived_area {
        std::uint8_t mono8[256];
        std::uint16_t mono16[curve_size];
        std::uint8_t color8[256 * 256]; // [pixel value][neighbourhood mean]
        float color16[curve_size];
    } derived{};
    std::array<bool, 4> derived_valid{}; // by derived_kind; at most one set
    // The output scale and offset the valid derived table was built for.
    float derived_scale = 0.f;
    float derived_offset = 0.f;
};

struct alg_context {
    float smoothed_power = 0.5f;
    std::array<float, 21> power_history{};
    std::int32_t power_count = 0;
    float smoothed_min = 0.f;
    std::array<float, 21> min_history{};
    std::int32_t min_count = 0;
    float smoothed_max = 1.f;
    std::array<float, 21> max_history{};
    std::int32_t max_count = 0;
    bool initialised = false;
    pow_lookup_table pow_table;
};

struct minmax {
    float min = 0.f;
    float max = 0.f;
};

struct img_factors {
    float power = 0.f;
    float mean = 0.f;
};

// The process-wide table ln(0.000023 + k / 65535), built once on first use.
float const* get_log_table() noexcept;

void generate_pow_table_c(pow_lookup_table& table, float intensity, float power, float global_brightness,
                          float mean) noexcept;
// Rebuilds the curve (and invalidates the derived table) when one of its four factors differs.
void update_pow_table(pow_lookup_table& table, tonemapping_factors const& f) noexcept;

// The derived tables, building what is stale.
std::uint8_t const* get_pow_precalc_mono8(pow_lookup_table& table, tonemapping_factors const& f) noexcept;
std::uint16_t const* get_pow_precalc_mono16(pow_lookup_table& table, tonemapping_factors const& f) noexcept;
std::uint8_t const* get_pow_precalc_color8(pow_lookup_table& table, tonemapping_factors const& f) noexcept;
float const* get_pow_precalc_color16(pow_lookup_table& table, tonemapping_factors const& f) noexcept;

img_factors calc_img_factors_for_tonemapping(img::img_descriptor const& image) noexcept;
minmax calc_min_and_max_for_formula(img::img_descriptor const& image, pow_lookup_table const& table) noexcept;
tonemapping_factors calc_tonemapping_apply_factors(alg_context& ctx, img::img_descriptor const& image,
                                                   float intensity, float global_brightness) noexcept;

} // namespace detail

// The next auto computation restarts the histories.
void mark_reset_context(detail::alg_context& ctx) noexcept;

// Scratch bytes of the tonemapping kernels: 0 for "Y800" and "Y16 ", else
// 2 x ((bits per pixel x width) / 8); 0 where that is negative.
std::size_t get_scratch_space_size(img::img_type type) noexcept;
std::size_t get_scratch_space_size(img::img_descriptor const& image) noexcept;

bool can_apply_tonemapping(img::img_type type) noexcept;

// Clamps intensity to -8..8 and global_brightness to 0..1 and runs the auto computation; all six
// factors are 0 when they cannot be estimated.
tonemapping_factors calc_tonemapping_factors(img::img_descriptor const& image, detail::alg_context& ctx,
                                             float intensity, float global_brightness) noexcept;

} // namespace img_filter::filter::tonemapping
