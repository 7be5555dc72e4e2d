#pragma once

// The factors of the Y and UV adjustments as every variant takes them: nothing when the
// parameters are neutral or a factor is not finite (a NaN or infinite parameter leaves the image
// as neutral parameters do), and the fixed-point forms of the portable and NEON kernels.

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_filter/filter/tools/yuv_factors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace img_filter::filter::detail {

// Saturation limit of the fixed-point kernels.
inline constexpr float max_fixed_saturation = 3.99999f;

inline std::optional<tools::y_factors> y_factors_of(filter_params const& p) noexcept
{
    // A NaN setting has no meaning: the image stays as it is (an infinite one is clamped).
    if ((p.brightness == 0.f && p.contrast == 0.f) || std::isnan(p.brightness) || std::isnan(p.contrast))
        return std::nullopt;
    auto const f = tools::calc_y_factors(p.brightness, p.contrast);
    if (!std::isfinite(f.gain) || !std::isfinite(f.offset))
        return std::nullopt;
    return f;
}

// The fixed-point kernels clamp the saturation first; the references take it as it is.
inline std::optional<tools::uv_factors> uv_factors_of(filter_params const& p, bool clamp_saturation) noexcept
{
    if (p.saturation == 1.f && p.hue == 0.f)
        return std::nullopt;
    float const saturation = clamp_saturation ? std::clamp(p.saturation, 0.f, max_fixed_saturation) : p.saturation;
    auto const f = tools::calc_uv_factors(saturation, p.hue);
    if (!std::isfinite(f.k0) || !std::isfinite(f.k1) || !std::isfinite(f.offset))
        return std::nullopt;
    return f;
}

// Luma: Y' = clamp(offset + (gain x Y) >> 6), gain in 1/64, offset in 1/256 (8-bit) or 1/65536
// (16-bit) of the range.
struct y_fixed {
    int gain, offset;
};
inline y_fixed to_fixed(tools::y_factors f, int offset_scale) noexcept
{
    return {int(f.gain * 64.f), int(f.offset * float(offset_scale))};
}

// Chroma: k0 and k1 in 1/32 limited to -128..127 (8-bit) or in 1/64 (16-bit), the offset in
// 1/256 or 1/65536 of the range.
struct uv_fixed {
    int k0, k1, offset;
};
inline uv_fixed to_fixed8(tools::uv_factors f) noexcept
{
    auto k = [](float v) { return std::clamp(int(v * 32.f), -128, 127); };
    return {k(f.k0), k(f.k1), int(f.offset * 256.f)};
}
inline uv_fixed to_fixed16(tools::uv_factors f) noexcept
{
    return {int(f.k0 * 64.f), int(f.k1 * 64.f), int(f.offset * 65536.f)};
}

inline std::uint8_t* row_of(img::img_descriptor const& image, int plane, int y) noexcept
{
    auto const& pl = image.planes[std::size_t(plane)];
    return pl.data + std::ptrdiff_t(y) * pl.pitch;
}

// The kernel for luma of 8 bits ("Y800", "YU8p") or 16 bits ("Y16 ", "YUGp"), or null.
inline dispatch::filter_kernel select_y_kernel(img::fourcc code, dispatch::filter_kernel y8,
                                               dispatch::filter_kernel y16) noexcept
{
    if (code == img::fourcc::Y800 || code == img::fourcc::YU8p)
        return y8;
    if (code == img::fourcc::Y16 || code == img::fourcc::YUGp)
        return y16;
    return nullptr;
}

// The kernel for the chroma planes of "YU8p" or "YUGp", or null.
inline dispatch::filter_kernel select_uv_kernel(img::fourcc code, dispatch::filter_kernel uv8,
                                                dispatch::filter_kernel uv16) noexcept
{
    return code == img::fourcc::YU8p ? uv8 : code == img::fourcc::YUGp ? uv16 : nullptr;
}

} // namespace img_filter::filter::detail
