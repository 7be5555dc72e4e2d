// Portable (fixed-point) and reference (floating-point) Y and UV adjustments.

#include "vornix_img_filter/filter/yuv/yuv_adjust.h"
#include "vornix_img_filter/filter/yuv/yuv_adjust_factors.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <cstring>

namespace img_filter::filter::detail {
namespace {

using img::fourcc;

// 8- or 16-bit samples of one plane row.
template <class T>
struct samples;
// get widens to int so that callers can form signed intermediate results. set narrows without a
// limit, so the value must already lie in 0..range.
template <>
struct samples<std::uint8_t> {
    static constexpr int range = 255;
    // Passed to to_fixed for the offset; the clamp of the results uses range instead, which is one
    // less.
    static constexpr int offset_scale = 256;
    static int get(std::uint8_t const* row, int x) noexcept { return row[x]; }
    static void set(std::uint8_t* row, int x, int v) noexcept { row[x] = std::uint8_t(v); }
};
// Rows are byte pointers, so x is scaled by 2 here, and memcpy removes the need for 2-byte
// alignment.
template <>
struct samples<std::uint16_t> {
    static constexpr int range = 65535;
    static constexpr int offset_scale = 65536;
    static int get(std::uint8_t const* row, int x) noexcept
    {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * std::ptrdiff_t(x), 2);
        return v;
    }
    static void set(std::uint8_t* row, int x, int v) noexcept
    {
        auto const w = std::uint16_t(v);
        std::memcpy(row + 2 * std::ptrdiff_t(x), &w, 2);
    }
};

// Every sample of plane 0 through fn(Y).
template <class T, class Fn>
inline void for_luma(img::img_descriptor const& image, Fn&& fn)
{
    using S = samples<T>;
    // An image of zero height or width passes through without a call of fn.
    for (int y = 0; y < image.dim.height; ++y) {
        std::uint8_t* const row = row_of(image, 0, y);
        for (int x = 0; x < image.dim.width; ++x)
            S::set(row, x, fn(S::get(row, x)));
    }
}

// Every co-sited pair of planes 1 and 2 through fn(U, V) -> {U', V'}.
template <class T, class Fn>
inline void for_chroma(img::img_descriptor const& image, Fn&& fn)
{
    using S = samples<T>;
    // The image's full width and height apply to the chroma planes too, so both must hold one
    // sample per pixel.
    for (int y = 0; y < image.dim.height; ++y) {
        std::uint8_t* const U = row_of(image, 1, y);
        std::uint8_t* const V = row_of(image, 2, y);
        for (int x = 0; x < image.dim.width; ++x) {
            // Both samples are read before either is written, because U' and V' each depend on the
            // original U and V.
            auto const [u, v] = fn(S::get(U, x), S::get(V, x));
            S::set(U, x, u);
            S::set(V, x, v);
        }
    }
}

// The member order matters: for_chroma unpacks the first as U' and the second as V'.
struct pair {
    int u, v;
};

// Returns with the image untouched when y_factors_of yields no factors.
template <class T>
QV9_KERNEL_CLONES void apply_y_params_c(img::img_descriptor const& image, filter_params const& params)
{
    auto const f = y_factors_of(params);
    if (!f)
        return;
    auto const k = to_fixed(*f, samples<T>::offset_scale);
    // The gain has 6 fractional bits, the offset is in whole sample steps. With gain 128 and
    // offset -128, Y = 128 stays 128, Y = 200 gives 272 and is limited to 255, and Y = 10 gives
    // -108 and becomes 0. Gains up to 32768 keep the 16-bit product within int.
    for_luma<T>(image, [k](int Y) { return std::clamp(k.offset + ((k.gain * Y) >> 6), 0, int(samples<T>::range)); });
}

template <class T>
QV9_KERNEL_CLONES void apply_uv_params_c(img::img_descriptor const& image, filter_params const& params)
{
    constexpr bool bits8 = sizeof(T) == 1;
    // The divisor sets the unit of k0 and k1: 1.0 is 32 for 8-bit samples and 64 for 16-bit ones.
    // It has to match the scale used by to_fixed8 and to_fixed16.
    constexpr int R = samples<T>::range, divisor = bits8 ? 32 : 64;
    auto const f = uv_factors_of(params, true);
    if (!f)
        return;
    auto const k = bits8 ? to_fixed8(*f) : to_fixed16(*f);
    for_chroma<T>(image, [=](int U, int V) {
        // Division rounds towards zero, unlike the shift in the luma kernel: -33 / 32 is -1, while
        // -33 >> 5 is -2. Replacing it with a shift would change results for negative sums. For 8
        // bits, k0 = 16, k1 = 0 and offset 64 turn U = 200 into 64 + 3200 / 32 = 164.
        return pair{std::clamp(k.offset + (k.k0 * U + k.k1 * V) / divisor, 0, R),
                    std::clamp(k.offset + (k.k1 * U + k.k0 * V) / divisor, 0, R)};
    });
}

// A float result rounded half away from zero and limited to 0..range (NaN gives 0).
inline int round_to_sample(float v, int range) noexcept
{
    // NaN fails the comparison and takes the 0 branch. The upper limit is applied while still in
    // float, since converting an oversized or infinite value to int is undefined; 2.5 gives 3, and
    // 300 gives 255 for a range of 255.
    float const r = std::round(v);
    return r > 0.f ? int(std::min(r, float(range))) : 0;
}

template <class T>
void apply_y_params_ref(img::img_descriptor const& image, filter_params const& params)
{
    auto const f = y_factors_of(params);
    if (!f)
        return;
    constexpr int R = samples<T>::range;
    // Brings the 0..1 offset to sample units: -0.5 becomes -127.5 for 8 bits, so with gain 2 a Y
    // of 128 gives 128.5 and rounds to 129.
    float const offset = f->offset * float(R);
    for_luma<T>(image, [&](int Y) { return round_to_sample(std::fma(f->gain, float(Y), offset), R); });
}

template <class T>
void apply_uv_params_ref(img::img_descriptor const& image, filter_params const& params)
{
    auto const f = uv_factors_of(params, false);
    if (!f)
        return;
    constexpr int R = samples<T>::range;
    float const offset = f->offset * float(R);
    for_chroma<T>(image, [&](int U, int V) {
        float const u = float(U), v = float(V);
        // The two lines exchange k0 and k1. Each fma rounds once, so regrouping the terms could
        // change the last bits and, near a half, the sample.
        return pair{round_to_sample(std::fma(f->k1, v, std::fma(f->k0, u, offset)), R),
                    round_to_sample(std::fma(f->k0, v, std::fma(f->k1, u, offset)), R)};
    });
}

} // namespace

// This function and the seven below give each template instance a plain name with external
// linkage, which the selectors can return as a kernel pointer.
void apply_y_params_y8_c(img::img_descriptor const& image, filter_params const& params)
{
    apply_y_params_c<std::uint8_t>(image, params);
}
void apply_y_params_y16_c(img::img_descriptor const& image, filter_params const& params)
{
    apply_y_params_c<std::uint16_t>(image, params);
}
void apply_uv_params_y8_c(img::img_descriptor const& image, filter_params const& params)
{
    apply_uv_params_c<std::uint8_t>(image, params);
}
void apply_uv_params_y16_c(img::img_descriptor const& image, filter_params const& params)
{
    apply_uv_params_c<std::uint16_t>(image, params);
}
void apply_y_params_y8_ref(img::img_descriptor const& image, filter_params const& params)
{
    apply_y_params_ref<std::uint8_t>(image, params);
}
void apply_y_params_y16_ref(img::img_descriptor const& image, filter_params const& params)
{
    apply_y_params_ref<std::uint16_t>(image, params);
}
void apply_uv_params_y8_ref(img::img_descriptor const& image, filter_params const& params)
{
    apply_uv_params_ref<std::uint8_t>(image, params);
}
void apply_uv_params_y16_ref(img::img_descriptor const& image, filter_params const& params)
{
    apply_uv_params_ref<std::uint16_t>(image, params);
}

} // namespace img_filter::filter::detail

namespace img_filter::filter {

// Only the fourcc is passed on, so the image size has no influence on the choice.
dispatch::filter_kernel get_apply_y_params_c(img::img_type const& type)
{
    return detail::select_y_kernel(type.fourcc, detail::apply_y_params_y8_c, detail::apply_y_params_y16_c);
}
dispatch::filter_kernel get_apply_uv_params_c(img::img_type const& type)
{
    return detail::select_uv_kernel(type.fourcc, detail::apply_uv_params_y8_c, detail::apply_uv_params_y16_c);
}
// The reference kernels share the signature of the portable ones, so a caller can swap one for the
// other and compare results.
dispatch::filter_kernel get_apply_y_params_ref(img::img_type const& type)
{
    return detail::select_y_kernel(type.fourcc, detail::apply_y_params_y8_ref, detail::apply_y_params_y16_ref);
}
dispatch::filter_kernel get_apply_uv_params_ref(img::img_type const& type)
{
    return detail::select_uv_kernel(type.fourcc, detail::apply_uv_params_y8_ref, detail::apply_uv_params_y16_ref);
}

} // namespace img_filter::filter
