#include "vornix_img_filter/filter/bayer_green_averaging/bayer_green_averaging.h"

#include "vornix_img_filter/filter/bayer_formats.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/raw_packing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace img_filter::filter::bayer_green_averaging {

namespace {

using img::raw_packing::load_sample;

// Rows as bytes: they may start at any address.
std::uint8_t* row_of(img::img_descriptor const& image, int y) noexcept
{
    return image.planes[0].data + std::ptrdiff_t(y) * image.planes[0].pitch;
}

template <class T>
void average_greens(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    int const w = src.dim.width;
    int const h = src.dim.height;
    if (w < 4 || h < 4 || dst.dim != src.dim || dst.planes[0].data == nullptr || src.planes[0].data == nullptr)
        return;
    std::size_t const row_bytes = std::size_t(w) * sizeof(T);
    std::memcpy(row_of(dst, 0), row_of(src, 0), row_bytes);
    std::memcpy(row_of(dst, h - 1), row_of(src, h - 1), row_bytes);
    auto const first = img::by_transform::convert_bayer_fcc_to_pattern(src.fourcc);
    for (int y = 1; y < h - 1; ++y) {
        std::uint8_t const* up = row_of(src, y - 1);
        std::uint8_t const* s = row_of(src, y);
        std::uint8_t const* down = row_of(src, y + 1);
        std::uint8_t* d = row_of(dst, y);
        std::memcpy(d, s, row_bytes);
        // Greens lie on every other column; the first inner one is column 1 or 2.
        auto const phase = img::by_transform::phase_at(first, 1, y);
        bool const green_at_1 = phase == img::by_transform::GBRG || phase == img::by_transform::GRBG;
        for (int x = green_at_1 ? 1 : 2; x < w - 2; x += 2) {
            // Sums of 16-bit samples need more than 16 bits: 8 x 65535 plus 4.
            std::uint32_t const sum = 4u * load_sample<T>(s, x) + load_sample<T>(up, x - 1) + load_sample<T>(up, x + 1) +
                                      load_sample<T>(down, x - 1) + load_sample<T>(down, x + 1) + 4u;
            img::raw_packing::store_sample(d, x, T(sum >> 3));
        }
    }
}

} // namespace

void apply_bayer8_c(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    average_greens<std::uint8_t>(dst, src);
}

void apply_bayer16_c(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    average_greens<std::uint16_t>(dst, src);
}

kernel get_bayer_average_func_c(img::img_type const& dst, img::img_type const& src) noexcept
{
    // The destination must be of the source's code too: a narrower destination would take two
    // bytes a sample from the 16-bit kernel.
    if (dst.fourcc != src.fourcc || dst.dim != src.dim || src.dim.width < 4 || src.dim.height < 4)
        return nullptr;
    if (is_bayer8(src.fourcc))
        return apply_bayer8_c;
    if (is_bayer16(src.fourcc))
        return apply_bayer16_c;
    return nullptr;
}

} // namespace img_filter::filter::bayer_green_averaging
