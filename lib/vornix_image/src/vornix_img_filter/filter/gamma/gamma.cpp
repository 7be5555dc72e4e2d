/*
 * Precomputes a power curve, calling pow once per table entry, so that applying gamma later costs
 * one lookup per sample. Results are limited to the table's range before they become integers.
 */
#include "vornix_img_filter/filter/gamma/gamma.h"

#include <cmath>

namespace img_filter::gamma {
namespace {

// trunc(y) within 0..top; NaN gives 0.
template <class T>
T clamped(float y, float top) noexcept
{
    // The negated test also catches NaN, whose conversion to an integer is undefined.
    if (!(y > 0.f))
        return 0;
    return y >= top ? T(top) : T(y);
}

} // namespace

void fill_gamma_lut_table(img::single_channel_lut& lut, float power) noexcept
{
    for (int i = 0; i < 256; ++i) {
        float const x = float(i) * 0.003921569f;
        lut.lut8[std::size_t(i)] = clamped<std::uint8_t>(std::pow(x, power) * 255.f, 255.f);
    }
    for (int i = 0; i < 65536; ++i) {
        float const x = float(i) * (1.f / 65536.f);
        lut.lut16[std::size_t(i)] = clamped<std::uint16_t>(std::pow(x, power) * 65280.f, 65535.f);
    }
}

} // namespace img_filter::gamma
