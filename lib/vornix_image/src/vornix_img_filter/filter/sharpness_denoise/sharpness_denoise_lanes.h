#pragma once

// The portable 8-bit rule in 16-bit lanes. Every intermediate of the rule fits 16 bits, and each
// quotient takes a form without a division that is exact over the whole range its dividend can take
// (the tests sweep those ranges), so the row loops vectorise with as many samples to a register as
// 16-bit lanes allow and give the bytes of the integer rule with exact quotients.

#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise_params.h"

#include <cstdint>

namespace img_filter::filter::sharpness_denoise::detail {

// floor(a x b / 2^16): the high half of a 16-bit product, one instruction on most vector units.
inline std::uint16_t mul_high(std::uint16_t a, std::uint16_t b) noexcept
{
    return std::uint16_t((std::uint32_t(a) * b) >> 16);
}

inline std::int16_t mul_high(std::int16_t a, std::int16_t b) noexcept
{
    return std::int16_t((std::int32_t(a) * b) >> 16);
}

// x / 25 for x up to 43689 (5 x 5 sums of 8-bit samples, plus 12, stay below 6400):
// floor(x x 10486 / 2^18), 10486 = ceil(2^18 / 25).
inline std::uint16_t div25(std::uint16_t x) noexcept { return std::uint16_t(mul_high(x, std::uint16_t(10486)) >> 2); }

// x / 255 for x up to 65534: floor((x + 1) x 257 / 2^16).
inline std::uint16_t div255(std::uint16_t x) noexcept { return mul_high(std::uint16_t(x + 1), std::uint16_t(257)); }

inline std::int16_t clamp_byte(std::int16_t x) noexcept
{
    return x < 0 ? std::int16_t(0) : x > 255 ? std::int16_t(255) : x;
}

// The factors as the lanes take them. The sharpening term C v - S sum is S (a v - sum) with
// a = C / S, so its shift by 12 is mul_high(a v - sum, 16 S): a v stays within 125 x 255 and 16 S
// within 14848 at every level, and the denoise product (255 - o) x gain within 255 x 96.
struct lane_factors {
    std::int16_t denoise_gain = 0;
    std::int16_t denoise_offset = 0;
    std::int16_t centre = 0;    // a
    std::int16_t sum_scale = 0; // 16 S
};

inline lane_factors lane_factors_of(alg_params2 const& f) noexcept
{
    lane_factors r;
    r.denoise_gain = std::int16_t(f.denoise_gain);
    r.denoise_offset = std::int16_t(f.denoise_offset);
    if (f.sharpen_sum != 0) {
        r.centre = std::int16_t(f.sharpen_centre / f.sharpen_sum);
        r.sum_scale = std::int16_t(16 * f.sharpen_sum);
    }
    return r;
}

// One sample: value v, edge weight o (0..255) and 5 x 5 sum; the steps that run are template
// arguments, so that a row loop holds no branch.
template <bool Denoise, bool Sharpen>
inline std::uint16_t apply_lanes(std::uint16_t v, std::uint16_t o, std::uint16_t sum, lane_factors const& f) noexcept
{
    std::uint16_t const not_o = std::uint16_t(255 - o);
    if constexpr (Denoise) {
        auto const scaled = std::int16_t(std::uint16_t(not_o * std::uint16_t(f.denoise_gain)) >> 6);
        auto const dn = std::uint16_t(clamp_byte(std::int16_t(f.denoise_offset + scaled)));
        std::uint16_t const mean = div25(std::uint16_t(sum + 12));
        v = div255(std::uint16_t(std::uint16_t(std::uint16_t(255 - dn) * v) + std::uint16_t(dn * mean)));
    }
    if constexpr (Sharpen) {
        auto const u = std::int16_t(std::int16_t(f.centre * std::int16_t(v)) - std::int16_t(sum));
        auto const t = std::uint16_t(clamp_byte(mul_high(u, f.sum_scale)));
        v = div255(std::uint16_t(std::uint16_t(not_o * v) + std::uint16_t(o * t)));
    }
    return v;
}

} // namespace img_filter::filter::sharpness_denoise::detail
