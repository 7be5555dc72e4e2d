#pragma once

// The frame of the Bayer tonemapping kernels, shared by the portable and NEON forms.

#include "vornix_img_filter/filter/tonemapping/tonemapping.h"

#include <cstddef>
#include <cstring>

namespace img_filter::filter::tonemapping::detail {

// A float result within 0..1, NaN giving 0.
inline float unit_or_zero(float e) noexcept
{
    if (!(e > 0.f))
        return 0.f;
    return e < 1.f ? e : 1.f;
}

// Runs a Bayer kernel over the whole image in place: checks size and scratch, keeps row h - 2 in
// the scratch, lets `prepare` bring the tables up to date and return the row routine
// row(line, next, width, first sample green), then rewrites the rows from the top, the last one
// reading the scratch copy as its other row. Rows go to the routine as bytes: they may start at
// any address.
template <class Sample, class Prepare>
void bayer_pass(img::img_descriptor const& image, void* scratch, std::size_t scratch_bytes, Prepare prepare) noexcept
{
    int const w = image.dim.width, h = image.dim.height;
    std::uint8_t* const data = image.planes[0].data;
    if (w < 2 || h < 2 || data == nullptr || scratch == nullptr || scratch_bytes < get_scratch_space_size(image))
        return;
    std::ptrdiff_t const pitch = image.planes[0].pitch;
    auto const row = [data, pitch](int y) { return data + std::ptrdiff_t(y) * pitch; };
    std::memcpy(scratch, row(h - 2), std::size_t(w) * sizeof(Sample));
    auto const* saved = static_cast<std::uint8_t const*>(scratch);
    auto const apply = prepare();
    bool const green_first = even_rows_start_green(image.fourcc);
    for (int y = 0; y < h; ++y)
        apply(row(y), y + 1 < h ? row(y + 1) : saved, w, (y & 1) == 0 ? green_first : !green_first);
}

// The kernels: the record's factors, its context's table and its scratch to the worker.
template <worker Worker>
void kernel(img::img_descriptor const& image, filter_params const& params) noexcept
{
    if (params.tonemapping_factors == nullptr || params.tonemapping_context == nullptr)
        return;
    Worker(image, *params.tonemapping_factors, params.tonemapping_context->pow_table, params.scratch.data(),
           params.scratch.size());
}

} // namespace img_filter::filter::tonemapping::detail
