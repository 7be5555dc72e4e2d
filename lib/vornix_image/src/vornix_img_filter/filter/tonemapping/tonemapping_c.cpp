/*
 * Applies tonemapping factors to an image in place with scalar code. Each sample v becomes scale ×
 * v / (v + curve entry) + offset, where the entry is chosen by v itself for mono images and by the
 * mean of v and two neighbours for Bayer images. get_transform_function_c picks the kernel for an
 * image type; the kernel brings the caller's pow_lookup_table up to date with the factors, then
 * maps the rows. Mono rows go through a finished table, while Bayer rows go through bayer_pass
 * with a row function built on bayer_row. The table is rewritten when factors change, so
 * concurrent calls need separate tables.
 */
#include "vornix_img_filter/filter/tonemapping/tonemapping.h"

#include "vornix_img_filter/filter/bayer_formats.h"
#include "vornix_img_filter/filter/float_limits.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping_rows.h"
#include "vornix_img_lib/kernel_attributes.h"
#include "vornix_img_lib/raw_packing.h"

namespace img_filter::filter::tonemapping {
namespace detail {
namespace {

constexpr float curve_step = 65537.f / 4294967296.f; // k, a hair above 1 / 65535

using img::raw_packing::load_sample;
using img::raw_packing::store_sample;

std::uint8_t* row_of(img::img_descriptor const& image, int y) noexcept
{
    // The offset is computed in ptrdiff_t, so a tall image with a wide pitch does not overflow
    // int.
    return image.planes[0].data + std::ptrdiff_t(y) * image.planes[0].pitch;
}

// The Bayer neighbourhood of one row of samples: f(v, p, q) for every sample, left to right, each
// reading values from before the filter (the last column's left neighbour is kept before it is
// rewritten).
template <class Sample, class Map>
inline void bayer_row(std::uint8_t* line, std::uint8_t const* next, int width, bool first_green, Map f) noexcept
{
    auto const at = [](std::uint8_t const* row, int x) { return load_sample<Sample>(row, x); };
    // Needs a width of at least 2, which get_transform_function_c checks before it hands out a
    // Bayer kernel.
    Sample const last_left = at(line, width - 2);
    for (int x = 0; x + 1 < width; ++x) {
        // With first_green, columns 0, 2, 4 are green and take the sample straight below; the
        // others take the one below right. Either way v, p and q are one red, one green and one
        // blue.
        bool const green = ((x & 1) == 0) == first_green;
        // Column x is written only after x and x + 1 have been read, so the next step still finds
        // its own sample unfiltered.
        store_sample(line, x, Sample(f(at(line, x), at(line, x + 1), green ? at(next, x) : at(next, x + 1))));
    }
    // The last column takes the odd columns' choice, mirrored.
    bool const odd_green = !first_green;
    // For width 4 and first_green false, column 3 is green: p is the old column 2 and q is
    // next[3].
    store_sample(line, width - 1,
                 Sample(f(at(line, width - 1), last_left, odd_green ? at(next, width - 1) : at(next, width - 2))));
}

// Brightness mono tables: every sample through its entry.
template <class Sample>
inline void map_mono(img::img_descriptor const& image, Sample const* table) noexcept
{
    // The index is not checked, so the table needs an entry for every value of Sample: 256 or
    // 65536.
    for (int y = 0; y < image.dim.height; ++y) {
        std::uint8_t* line = row_of(image, y);
        for (int x = 0; x < image.dim.width; ++x)
            store_sample(line, x, table[load_sample<Sample>(line, x)]);
    }
}

} // namespace

// False also covers codes that are no mosaic at all, so the answer means something only after a
// Bayer format check.
bool even_rows_start_green(img::fourcc code) noexcept
{
    using img::fourcc;
    return code == fourcc::GRBG || code == fourcc::GBRG || code == fourcc::BA16 || code == fourcc::GB16 ||
           code == fourcc::BAf0 || code == fourcc::GBf0;
}

template <bool FirstGreen>
void apply_line_values_c(std::uint8_t* line, std::uint8_t const* next, int width, float scale65535,
                         float offset65535, pow_lookup_table const& table) noexcept
{
    // Scale arrives multiplied by 65535 and curve_step takes that factor out again, so s * v is
    // already in 16-bit output units while the divisor works on 0..1 values. With scale 1, offset
    // 0, v = 32768 and a curve entry of 0.5, the result is about 32768 / (0.5 + 0.5) = 32768.
    float const s = scale65535 * curve_step;
    float const* curve = table.curve.data();
    bayer_row<std::uint16_t>(line, next, width, FirstGreen, [s, offset65535, curve](unsigned v, unsigned p, unsigned q) {
        // The largest sum, 3 × 65535 = 196605, gives 65535, the last curve entry.
        auto const m = int(float(v + p + q) * 0.33333334f); // the exact third of every possible sum
        float const fv = float(v);
        return std::uint16_t(to_index(s * fv / (fv * curve_step + curve[m]) + offset65535, 65535));
    });
}

// The template body lives in this source file, so other sources can link only against the two
// instantiations made here.
template void apply_line_values_c<false>(std::uint8_t*, std::uint8_t const*, int, float, float,
                                         pow_lookup_table const&) noexcept;
template void apply_line_values_c<true>(std::uint8_t*, std::uint8_t const*, int, float, float,
                                        pow_lookup_table const&) noexcept;

void tonemapping_byf_line_c(std::uint8_t* line, std::uint8_t const* next, int width, float scale, float offset,
                            pow_lookup_table const& table, bool first_green) noexcept
{
    float const* curve = table.curve.data();
    bayer_row<float>(line, next, width, first_green, [scale, offset, curve](float v, float p, float q) {
        // 21845 is 65535 / 3, which turns the sum of three 0..1 samples into a curve index. Float
        // samples may lie outside 0..1, so unlike the 16-bit path this one has to limit the index.
        int const m = to_index((v + p + q) * 21845.f, curve_size - 1);
        return unit_or_zero(scale * v / (curve[m] + v) + offset);
    });
}

void apply_pix_mono8_c_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                          pow_lookup_table& table, void*, std::size_t) noexcept
{
    // Each output depends on one sample only, so no scratch rows are needed; the unused parameters
    // keep the signature common to all kernels.
    map_mono(image, get_pow_precalc_mono8(table, factors));
}

void apply_pix_mono16_c_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                           pow_lookup_table& table, void*, std::size_t) noexcept
{
    map_mono(image, get_pow_precalc_mono16(table, factors));
}

void apply_pix8_c_v0(img::img_descriptor const& image, tonemapping_factors const& factors, pow_lookup_table& table,
                     void* scratch, std::size_t scratch_bytes) noexcept
{
    if (!is_bayer8(image.fourcc))
        return;
    // The outer lambda refreshes the table and returns the row function, which then needs only the
    // finished table.
    bayer_pass<std::uint8_t>(image, scratch, scratch_bytes, [&] {
        std::uint8_t const* lut = get_pow_precalc_color8(table, factors);
        return [lut](std::uint8_t* line, std::uint8_t const* next, int width, bool first_green) {
            bayer_row<std::uint8_t>(line, next, width, first_green, [lut](unsigned v, unsigned p, unsigned q) {
                // The table holds 256 means for each sample value. For v = 10, p = 20, q = 33 the
                // mean is 21 and the entry is 256 × 10 + 21 = 2581.
                return lut[256 * v + (v + p + q) / 3];
            });
        };
    });
}

void apply_pix16_c_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                      pow_lookup_table& table, void* scratch, std::size_t scratch_bytes) noexcept
{
    if (!is_bayer16(image.fourcc))
        return;
    bayer_pass<std::uint16_t>(image, scratch, scratch_bytes, [&] {
        // Only the curve is refreshed: a finished table over sample and mean, as used for 8 bits,
        // would need 65536 × 65536 entries.
        update_pow_table(table, factors);
        float const s = 65535.f * factors.scale, o = 65535.f * factors.offset;
        // The row function refers to the caller's table, so it must not outlive this call.
        return [s, o, &table](std::uint8_t* line, std::uint8_t const* next, int width, bool first_green) {
            if (first_green)
                apply_line_values_c<true>(line, next, width, s, o, table);
            else
                apply_line_values_c<false>(line, next, width, s, o, table);
        };
    });
}

void apply_byfloat_c_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                        pow_lookup_table& table, void* scratch, std::size_t scratch_bytes) noexcept
{
    if (!is_bayer_float(image.fourcc))
        return;
    bayer_pass<float>(image, scratch, scratch_bytes, [&] {
        update_pow_table(table, factors);
        return [&table, &factors](std::uint8_t* line, std::uint8_t const* next, int width, bool first_green) {
            tonemapping_byf_line_c(line, next, width, factors.scale, factors.offset, table, first_green);
        };
    });
}

} // namespace detail

dispatch::filter_kernel get_transform_function_c(img::img_type const& type) noexcept
{
    using img::fourcc;
    // Mono formats come before the size check because their kernels read no neighbours and work at
    // any size.
    if (type.fourcc == fourcc::Y16)
        return detail::kernel<detail::apply_pix_mono16_c_v0>;
    if (type.fourcc == fourcc::Y800)
        return detail::kernel<detail::apply_pix_mono8_c_v0>;
    // A Bayer row function reads a second column and a second row, so smaller images get no
    // kernel.
    if (type.dim.width < 2 || type.dim.height < 2)
        return nullptr;
    if (is_bayer_float(type.fourcc))
        return detail::kernel<detail::apply_byfloat_c_v0>;
    if (is_bayer8(type.fourcc))
        return detail::kernel<detail::apply_pix8_c_v0>;
    if (is_bayer16(type.fourcc))
        return detail::kernel<detail::apply_pix16_c_v0>;
    return nullptr;
}

} // namespace img_filter::filter::tonemapping
