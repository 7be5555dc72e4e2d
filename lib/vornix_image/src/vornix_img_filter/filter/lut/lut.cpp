/*
 * Replaces samples of plane 0 by their table entries, in place. apply_lut picks the sample width
 * from the pixel format and hands over to the 8-bit or 16-bit routine, and both walk the rows
 * through the same inner loop. As the output overwrites the input, a sample must be visited
 * exactly once, or it would be mapped twice.
 */
#include "vornix_img_filter/filter/lut/lut.h"

#include "vornix_img_lib/kernel_attributes.h"
#include "vornix_img_lib/raw_packing.h"

#include <cstddef>

namespace img_filter::lut {
namespace {

inline std::uint8_t* row_of(img::img_descriptor const& image, int y) noexcept
{
    // The row number is widened before the multiplication, so large offsets do not overflow int.
    return image.planes[0].data + std::ptrdiff_t(y) * image.planes[0].pitch;
}

template <class Sample>
inline void map_run(std::uint8_t* samples, std::ptrdiff_t count, Sample const* table) noexcept
{
    using img::raw_packing::load_sample;
    using img::raw_packing::store_sample;
    for (std::ptrdiff_t i = 0; i < count; ++i)
        store_sample(samples, i, table[load_sample<Sample>(samples, i)]);
}

} // namespace

QV9_KERNEL_CLONES void apply_RAW8(img::img_descriptor const& image, std::uint8_t const* table) noexcept
{
    if (image.dim.width <= 0)
        return;
    for (int y = 0; y < image.dim.height; ++y)
        map_run(row_of(image, y), image.dim.width, table);
}

QV9_KERNEL_CLONES void apply_RAW16(img::img_descriptor const& image, std::uint16_t const* table) noexcept
{
    int const width = image.dim.width, height = image.dim.height;
    if (width <= 0 || height <= 0)
        return;
    // Without padding the plane is one continuous run, mapped in a single pass. With any other
    // pitch the rows go one by one, which leaves the padding bytes alone.
    if (image.planes[0].pitch == 2 * width) {
        map_run(row_of(image, 0), std::ptrdiff_t(width) * height, table);
        return;
    }
    for (int y = 0; y < height; ++y)
        map_run(row_of(image, y), width, table);
}

void apply_lut(img::img_descriptor const& image, img::single_channel_lut const& lut) noexcept
{
    switch (image.fourcc) {
    case img::fourcc::Y800:
    case img::fourcc::YU8p: apply_RAW8(image, lut.lut8.data()); break;
    case img::fourcc::Y16:
    case img::fourcc::YUGp: apply_RAW16(image, lut.lut16.data()); break;
    default: break;
    }
}

} // namespace img_filter::lut
