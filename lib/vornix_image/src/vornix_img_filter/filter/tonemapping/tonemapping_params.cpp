/*
 * Measures an image, derives smoothed tonemapping factors from it, and builds the power curve and
 * the lookup tables that apply them. calc_tonemapping_factors limits the settings, samples the
 * image on a coarse grid for its mean and power, smooths the power, generates the curve, and then
 * measures the range of v / (v + curve) to get scale and offset. The get_pow_precalc functions
 * turn a curve and factors into per-format tables and rebuild them only when their inputs change.
 * The log table is shared by the whole process and built once; contexts and lookup tables are
 * changed without locking, so each needs a single user at a time.
 */
#include "vornix_img_filter/filter/tonemapping/tonemapping_params.h"

#include "vornix_img_lib/fcc1x_packed_readers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace img_filter::filter::tonemapping {

namespace {

using img::fourcc;

constexpr float curve_step = 65537.f / 4294967296.f; // a hair above 1 / 65535
constexpr int max_index = detail::curve_size - 1;

// `v` limited to lo..hi with NaN giving `if_nan`.
float clamp_or(float v, float lo, float hi, float if_nan) noexcept
{
    // A NaN would fail both comparisons below and come out as hi.
    if (std::isnan(v))
        return if_nan;
    return v < lo ? lo : (v < hi ? v : hi);
}

// A float as an integer toward zero, limited to 0..hi first (NaN giving 0), so that the conversion
// only ever sees values it can represent.
int to_index(float v, int hi) noexcept
{
    // Written as a negation so that NaN lands here together with zero and negative values.
    if (!(v > 0.f))
        return 0;
    // Also catches infinity, which has no int value.
    if (v >= float(hi))
        return hi;
    return int(v);
}

bool is_bayer8(fourcc c) noexcept
{
    return c == fourcc::BA81 || c == fourcc::GRBG || c == fourcc::GBRG || c == fourcc::RGGB;
}
bool is_bayer16(fourcc c) noexcept
{
    return c == fourcc::BA16 || c == fourcc::GB16 || c == fourcc::BG16 || c == fourcc::RG16;
}
bool is_bayer_float(fourcc c) noexcept
{
    return c == fourcc::BAf0 || c == fourcc::GBf0 || c == fourcc::BGf0 || c == fourcc::RGf0;
}

// 1 for the mosaics whose even rows start with red or blue, 0 for those starting with green.
int second_row_shift(fourcc c) noexcept
{
    return c == fourcc::BA81 || c == fourcc::RGGB || c == fourcc::BG16 || c == fourcc::RG16 || c == fourcc::BGf0 ||
                   c == fourcc::RGf0
               ? 1
               : 0;
}

// Pixel reads at (x, y) of plane 0.
struct pixels {
    // Held by reference, so the descriptor must outlive this object. The readers check no bounds;
    // the sampling loops keep x and y inside the image.
    img::img_descriptor const& image;

    std::uint8_t const* row(int y) const noexcept
    {
        return image.planes[0].data + std::ptrdiff_t(y) * image.planes[0].pitch;
    }
    unsigned u8(int x, int y) const noexcept { return row(y)[x]; }
    unsigned u16(int x, int y) const noexcept
    {
        std::uint16_t v;
        // Copying the bytes works for rows of any alignment and avoids reading them through a
        // pointer of another type.
        std::memcpy(&v, row(y) + std::ptrdiff_t(x) * 2, 2);
        return v;
    }
    float f32(int x, int y) const noexcept
    {
        float v;
        std::memcpy(&v, row(y) + std::ptrdiff_t(x) * 4, 4);
        return v;
    }
};

// One value into a smoothed history of 21: the first directly, the next 20 by 20 % of the step,
// then by 20 % towards the median of the last 21.
float smooth(float value, float& smoothed, std::array<float, 21>& history, std::int32_t& count) noexcept
{
    // A count of 0 is enough to restart: the old smoothed value is overwritten, and stale history
    // entries are replaced before the median first reads them at count 21.
    if (count <= 0) {
        smoothed = value;
        history[0] = value;
        count = 1;
    } else if (count < 21) {
        history[std::size_t(count)] = value;
        ++count;
        // From 0.5, a new value of 1.0 moves the result to 0.6.
        smoothed += (value - smoothed) * 0.2f;
    } else {
        // Drops the oldest value, so the history stays in order of arrival and the count stays at
        // 21.
        std::copy(history.begin() + 1, history.end(), history.begin());
        history[20] = value;
        // nth_element reorders its input, so it works on a copy; element 10 of 21 is the median,
        // which keeps a single outlier from pulling the result.
        auto sorted = history;
        std::nth_element(sorted.begin(), sorted.begin() + 10, sorted.end());
        smoothed += (sorted[10] - smoothed) * 0.2f;
    }
    return smoothed;
}

// Brings the derived table of `kind` up to date with `build`; tables of kinds that depend on the
// output scale and offset are rebuilt when those change as well.
template <class Build>
void ensure_derived(detail::pow_lookup_table& table, tonemapping_factors const& f, detail::derived_kind kind,
                    bool uses_scale_offset, Build build) noexcept
{
    // Must come before the freshness test: if the curve changes, this clears the valid flags that
    // the test reads.
    detail::update_pow_table(table, f);
    bool const fresh = table.derived_valid[std::size_t(kind)] &&
                       (!uses_scale_offset || (table.derived_scale == f.scale && table.derived_offset == f.offset));
    if (fresh)
        return;
    build();
    // Only the kind just built stays valid. Scale and offset are remembered once for all kinds, so
    // a flag left on another kind would be judged against values it was not built with.
    // Alternating between kinds on one table therefore rebuilds at every switch.
    table.derived_valid = {};
    table.derived_valid[std::size_t(kind)] = true;
    table.derived_scale = f.scale;
    table.derived_offset = f.offset;
}

} // namespace

// The array holds mean, power, scale and offset in that order. NaN in the first three gives 0,
// while offset is stored unchanged; intensity and global brightness are not touched.
void tonemapping_factors::init_internal_state(std::array<float, 4> const& manual) noexcept
{
    mean = clamp_or(manual[0], 0.f, 1.f, 0.f);
    power = clamp_or(manual[1], 0.f, 1000.f, 0.f);
    scale = clamp_or(manual[2], 0.f, 1000.f, 0.f);
    offset = manual[3];
}

namespace detail {

float const* get_log_table() noexcept
{
    static std::once_flag once;
    static std::array<float, curve_size> table;
    // Threads that arrive during the first call wait here until the table is filled; after that it
    // is only read, so no further locking is needed.
    std::call_once(once, [] {
        // Entry k is the logarithm of about k / 65535 plus a small bias. The bias keeps entry 0
        // finite, at about -10.7, so black samples do not drag the log average to minus infinity.
        for (int k = 0; k < curve_size; ++k)
            table[std::size_t(k)] = std::log(0.000023f + float(k) * 1.5259022e-5f);
    });
    return table.data();
}

// Entry k is ((1 - global_brightness) × k / 65535 + global_brightness × mean) × exp(-intensity),
// raised to power. Brightness 0 uses the local value alone, and 1 makes all entries equal. With
// brightness 0, intensity 0 and power 0.5, entry 16384 is about 0.25 ^ 0.5 = 0.5. The stored key
// values and valid flags are not updated here, so each caller has to do that itself.
void generate_pow_table_c(pow_lookup_table& table, float intensity, float power, float global_brightness,
                          float mean) noexcept
{
    float const f = std::exp(-intensity);
    // This is curve_step × (1 - global_brightness), rounded once.
    float const g = std::fma(-global_brightness, curve_step, curve_step);
    float const h = mean * global_brightness;
    for (int k = 1; k < curve_size; ++k)
        table.curve[std::size_t(k)] = std::pow(std::fma(float(k), g, h) * f, power);
    // With brightness 0 and a positive power, entry 0 would be 0, and a black sample would then
    // compute 0 / 0.
    table.curve[0] = table.curve[1];
}

void update_pow_table(pow_lookup_table& table, tonemapping_factors const& f) noexcept
{
    // These four values are everything the curve depends on. Scale and offset are left out, so a
    // change in them alone keeps the curve.
    if (table.intensity == f.intensity && table.global_brightness == f.global_brightness && table.mean == f.mean &&
        table.power == f.power)
        return;
    generate_pow_table_c(table, f.intensity, f.power, f.global_brightness, f.mean);
    table.intensity = f.intensity;
    table.global_brightness = f.global_brightness;
    table.mean = f.mean;
    table.power = f.power;
    // The derived tables were built from the old curve and have to be rebuilt on next use.
    table.derived_valid = {};
}

std::uint8_t const* get_pow_precalc_mono8(pow_lookup_table& table, tonemapping_factors const& f) noexcept
{
    ensure_derived(table, f, derived_mono8, true, [&] {
        float const s = 256.f * f.scale, o = 256.f * f.offset;
        for (int v = 0; v < 256; ++v) {
            // Both terms of the divisor are scaled by 255, and 256 × v picks the curve entry, up
            // to 65280 for v = 255. With scale 1, offset 0 and a curve entry of 1, v = 255 gives
            // 255 × 256 / 510 = 128.
            float const e = float(v) * s / (float(v) + 255.f * table.curve[std::size_t(256 * v)]) + o;
            table.derived.mono8[v] = std::uint8_t(to_index(e, 255));
        }
    });
    return table.derived.mono8;
}

std::uint16_t const* get_pow_precalc_mono16(pow_lookup_table& table, tonemapping_factors const& f) noexcept
{
    ensure_derived(table, f, derived_mono16, true, [&] {
        float const s = 65535.f * f.scale, o = 65535.f * f.offset;
        for (int v = 0; v < curve_size; ++v) {
            // Each 16-bit value has its own curve entry. With scale 1, offset 0 and a curve entry
            // of 1, v = 65535 gives 32767.5, stored as 32767.
            float const e = float(v) * s / (float(v) + 65535.f * table.curve[std::size_t(v)]) + o;
            table.derived.mono16[v] = std::uint16_t(to_index(e, 65535));
        }
    });
    return table.derived.mono16;
}

std::uint8_t const* get_pow_precalc_color8(pow_lookup_table& table, tonemapping_factors const& f) noexcept
{
    ensure_derived(table, f, derived_color8, true, [&] {
        constexpr float c = 0.003921569f;
        float const sc = f.scale * c;
        for (int v = 0; v < 256; ++v)
            for (int m = 0; m < 256; ++m) {
                // Row v and column m, the sample and the mean of its neighbourhood, match the 256
                // * v + m lookup in the 8-bit Bayer kernel. c is 1 / 255, so the division works on
                // 0..1 values.
                float const e = (sc * float(v) / (table.curve[std::size_t(256 * m)] + float(v) * c) + f.offset) * 255.f;
                table.derived.color8[256 * v + m] = std::uint8_t(to_index(e, 255));
            }
    });
    return table.derived.color8;
}

float const* get_pow_precalc_color16(pow_lookup_table& table, tonemapping_factors const& f) noexcept
{
    // Scale and offset are not part of this table, so changing them does not rebuild it; the
    // kernel applies them per sample. The factor 65535 lets entries be added directly to raw
    // 16-bit samples.
    ensure_derived(table, f, derived_color16, false, [&] {
        for (int i = 0; i < curve_size; ++i)
            table.derived.color16[i] = 65535.f * table.curve[std::size_t(i)];
    });
    return table.derived.color16;
}

// Returns the mean brightness and a power of at least 0.3, or an empty result for an unsupported
// format, a null plane or an image without contrast.
img_factors calc_img_factors_for_tonemapping(img::img_descriptor const& image) noexcept
{
    fourcc const code = image.fourcc;
    auto const reader = img::fcc1x_packed::get_fccXX_to_fcc16_func(code);
    bool const reader_mono = reader != nullptr && img::fcc1x_packed::get_fcc1x_pack_info(code).is_mono;
    bool const known = code == fourcc::Y800 || code == fourcc::Y16 || is_bayer8(code) || is_bayer16(code) ||
                       is_bayer_float(code) || reader != nullptr;
    if (!known || image.planes[0].data == nullptr)
        return {};

    pixels const p{image};
    // d moves the second-row reads so that they start on the colour that is not green. The Bayer
    // sums below then weigh green three times, the even row's other colour twice and the odd row's
    // once, for each mosaic.
    int const d = second_row_shift(code);
    float const* log_table = get_log_table();
    // The extremes start reversed so that the first sample replaces both.
    float sum = 0.f, log_sum = 0.f, lo = 1e20f, hi = -1e20f;
    int n = 0;
    // One sample per 8 × 8 block. The bounds keep the reads at x + 2 and y + 1 inside the image,
    // so anything below 5 × 4 yields no sample.
    for (int y = 2; y < image.dim.height - 1; y += 8) {
        for (int x = 2; x < image.dim.width - 2; x += 8) {
            float L;
            int k;
            if (code == fourcc::Y800) {
                // In each branch S is a weighted sum, L brings it to 0..1 and k to a log table
                // index. Here S reaches 510, and 510 × 128.5 = 65535.
                float const S = float(p.u8(x, y) + p.u8(x + 1, y));
                L = S * 0.0019607844f;
                k = to_index(S * 128.5f, max_index);
            } else if (code == fourcc::Y16) {
                float const S = float(p.u16(x, y) + p.u16(x + 1, y));
                L = S * 7.629511e-6f;
                k = to_index(S * 0.5f, max_index);
            } else if (is_bayer8(code)) {
                // The weights add up to 6, so S reaches 1530; the factor for k is 65535 / 1530.
                float const S = float(p.u8(x, y) + 2 * p.u8(x + 1, y) + p.u8(x + 2, y) + p.u8(x + d, y + 1) +
                                      p.u8(x + d + 1, y + 1));
                L = S * 0.00065359485f;
                k = to_index(S * 42.83334f, max_index);
            } else if (is_bayer16(code)) {
                float const S = float(p.u16(x, y) + 2 * p.u16(x + 1, y) + p.u16(x + 2, y) + p.u16(x + d, y + 1) +
                                      p.u16(x + d + 1, y + 1));
                L = S * 2.5431705e-6f;
                k = to_index(S * 0.16666667f, max_index);
            } else if (is_bayer_float(code)) {
                float const S = p.f32(x, y) + 2.f * p.f32(x + 1, y) + p.f32(x + 2, y) + p.f32(x + d, y + 1) +
                                p.f32(x + d + 1, y + 1);
                L = S * 0.16666667f;
                k = to_index(S * 10922.5f, max_index);
            } else if (reader_mono) {
                float const S = float(unsigned(reader(p.row(y), x)) + reader(p.row(y), x + 1));
                L = S / 131070.f;
                k = to_index(S * 0.5f, max_index);
            } else {
                // Colour formats that need unpacking use the mean of a 2 × 2 cell.
                float const S = float(unsigned(reader(p.row(y), x)) + reader(p.row(y), x + 1) +
                                      reader(p.row(y + 1), x) + reader(p.row(y + 1), x + 1));
                L = S / 262140.f;
                k = to_index(S * 0.25f, max_index);
            }
            sum += L;
            lo = L < lo ? L : lo;
            hi = L > hi ? L : hi;
            log_sum += log_table[k];
            ++n;
        }
    }
    // Also true for NaN and when no sample was taken, where hi - lo is still hugely negative, so n
    // is never 0 in the divisions below.
    if (!(hi - lo >= 0.0001f))
        return {};
    float const mean = sum / float(n);
    float const log_average = log_sum / float(n);
    // Tells how far the log average lies below the brightest sample: near 0 for a mostly bright
    // image, near 1 for a mostly dark one. If lo is 0 its logarithm is minus infinity and k
    // becomes 0.
    float const k = (std::log(hi) - log_average) / (std::log(hi) - std::log(lo));
    // Power runs from 0.3 at k = 0 to 1 at k = 1; k = 0.5 gives about 0.57. A negative or NaN k,
    // possible with negative float samples, takes 0.3.
    float const power = k >= 0.f ? 0.3f + 0.7f * std::pow(k, 1.4f) : 0.3f;
    return {power, mean};
}

// Finds the range of v / (v + curve) before scale and offset are applied. The table must already
// hold the curve for this image.
minmax calc_min_and_max_for_formula(img::img_descriptor const& image, pow_lookup_table const& table) noexcept
{
    fourcc const code = image.fourcc;
    auto const reader = img::fcc1x_packed::get_fccXX_to_fcc16_func(code);
    bool const reader_mono = reader != nullptr && img::fcc1x_packed::get_fcc1x_pack_info(code).is_mono;
    bool const known = code == fourcc::Y800 || code == fourcc::Y16 || is_bayer8(code) || is_bayer16(code) ||
                       is_bayer_float(code) || reader != nullptr;
    if (!known || image.planes[0].data == nullptr)
        return {};

    pixels const p{image};
    int const d = second_row_shift(code);
    minmax result{1e6f, -1e6f};
    for (int y = 0; y < image.dim.height - 1; y += 8) {
        for (int x = 0; x < image.dim.width - 2; x += 8) {
            float v;
            int i;
            if (code == fourcc::Y800) {
                v = float(p.u8(x, y)) / 255.f;
                // 257 × 255 = 65535, so 8-bit values spread over the whole curve.
                i = int(257 * p.u8(x, y));
            } else if (code == fourcc::Y16) {
                v = float(p.u16(x, y)) / 65535.f;
                i = int(p.u16(x, y));
            } else if (is_bayer8(code)) {
                v = float(p.u8(x, y)) / 255.f;
                // The same three samples, one of each colour, that the Bayer filter uses at an
                // even column of an even row. 85.66668 is 257 / 3, giving their mean as a curve
                // index.
                i = to_index(float(p.u8(x, y) + p.u8(x + 1, y) + p.u8(x + d, y + 1)) * 85.66668f, max_index);
            } else if (is_bayer16(code)) {
                v = float(p.u16(x, y)) / 65535.f;
                i = to_index(float(p.u16(x, y) + p.u16(x + 1, y) + p.u16(x + d, y + 1)) * 0.33333334f, max_index);
            } else if (is_bayer_float(code)) {
                v = p.f32(x, y);
                // 16383.75 is 65535 / 4, for the mean of the 2 × 2 cell.
                i = to_index((p.f32(x, y) + p.f32(x + 1, y) + p.f32(x, y + 1) + p.f32(x + 1, y + 1)) * 16383.75f,
                             max_index);
            } else if (reader_mono) {
                unsigned const r = reader(p.row(y), x);
                v = float(r) / 65535.f;
                i = int(r);
            } else {
                v = float(reader(p.row(y), x)) / 65535.f;
                unsigned const cell = unsigned(reader(p.row(y), x)) + reader(p.row(y), x + 1) +
                                      reader(p.row(y + 1), x) + reader(p.row(y + 1), x + 1);
                i = to_index(float(cell) * 0.25f, max_index);
            }
            float const r = v / (v + table.curve[std::size_t(i)]);
            // A NaN ratio fails both comparisons and leaves the range as it was.
            result.min = r < result.min ? r : result.min;
            result.max = r > result.max ? r : result.max;
        }
    }
    return result;
}

tonemapping_factors calc_tonemapping_apply_factors(alg_context& ctx, img::img_descriptor const& image,
                                                   float intensity, float global_brightness) noexcept
{
    // The reset takes effect here, on the first call after mark_reset_context, by setting all
    // three counts to 0.
    if (!ctx.initialised) {
        ctx.smoothed_power = 0.5f;
        ctx.power_count = 0;
        ctx.smoothed_min = 0.f;
        ctx.min_count = 0;
        ctx.smoothed_max = 1.f;
        ctx.max_count = 0;
        ctx.initialised = true;
    }
    img_factors const measured = calc_img_factors_for_tonemapping(image);
    // A real measurement never gives 0, as its power is at least 0.3. Returning before any
    // smoothing keeps a frame that cannot be measured out of the histories.
    if (measured.power == 0.f)
        return {};
    float const exponent = smooth(measured.power, ctx.smoothed_power, ctx.power_history, ctx.power_count);

    auto& table = ctx.pow_table;
    generate_pow_table_c(table, intensity, exponent, global_brightness, measured.mean);
    // Storing the key by hand lets a later update_pow_table with the returned factors find the
    // curve current and skip rebuilding it.
    table.intensity = intensity;
    table.global_brightness = global_brightness;
    table.mean = measured.mean;
    table.power = exponent;
    table.derived_valid = {};

    // Needs the curve generated just above, because the range depends on this frame's exponent and
    // mean.
    minmax const range = calc_min_and_max_for_formula(image, table);
    smooth(range.max, ctx.smoothed_max, ctx.max_history, ctx.max_count);
    smooth(range.min, ctx.smoothed_min, ctx.min_history, ctx.min_count);
    float const d = ctx.smoothed_max - ctx.smoothed_min;
    // Equal limits or NaN would make the division meaningless. The histories have already taken in
    // this frame at this point.
    if (!(d > 0.f))
        return {};
    // Scale and offset stretch the smoothed range to 0..1. For a range of 0.1 to 0.6, d is 0.5,
    // scale 2 and offset -0.2, so 0.1 maps to 0 and 0.6 to 1.
    return {intensity, global_brightness, measured.mean, exponent, 1.f / d, -ctx.smoothed_min / d};
}

} // namespace detail

// Only clears the flag; the smoothed values and counts are reset by the next calculation.
void mark_reset_context(detail::alg_context& ctx) noexcept { ctx.initialised = false; }

std::size_t get_scratch_space_size(img::img_type type) noexcept
{
    // The mono kernels look at one sample at a time and use no scratch rows.
    if (type.fourcc == fourcc::Y800 || type.fourcc == fourcc::Y16)
        return 0;
    std::int64_t const bits = img::get_fourcc_type_info(type.fourcc).bits_per_pixel;
    // Room for two rows of pixels: 16 bits at width 640 gives 2 × 1280 = 2560 bytes. The 64-bit
    // arithmetic keeps wide rows from overflowing.
    std::int64_t const bytes = 2 * ((bits * type.dim.width) / 8);
    return bytes > 0 ? std::size_t(bytes) : 0;
}

std::size_t get_scratch_space_size(img::img_descriptor const& image) noexcept
{
    return get_scratch_space_size(img::img_type{image.fourcc, image.dim, image.buffer_length});
}

bool can_apply_tonemapping(img::img_type type) noexcept
{
    fourcc const c = type.fourcc;
    // Narrower than what can be measured: factors can also be calculated for formats read through
    // an unpacking reader, which this rejects.
    return c == fourcc::Y800 || c == fourcc::Y16 || is_bayer8(c) || is_bayer16(c) || is_bayer_float(c);
}

tonemapping_factors calc_tonemapping_factors(img::img_descriptor const& image, detail::alg_context& ctx,
                                             float intensity, float global_brightness) noexcept
{
    // NaN settings become 0. The limit of 8 keeps exp(-intensity) between about 0.0003 and 2981,
    // and brightness has to stay in 0..1 to act as a blend weight.
    return detail::calc_tonemapping_apply_factors(ctx, image, clamp_or(intensity, -8.f, 8.f, 0.f),
                                                  clamp_or(global_brightness, 0.f, 1.f, 0.f));
}

} // namespace img_filter::filter::tonemapping
