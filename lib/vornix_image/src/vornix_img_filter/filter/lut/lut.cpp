#include "vornix_img_filter/filter/lut/lut.h"

#include "vornix_img_lib/kernel_attributes.h"

#include <cstddef>

namespace img_filter::lut {
namespace {

template <class Sample>
inline Sample* row_of(img::img_descriptor const& image, int y) noexcept
{
    return reinterpret_cast<Sample*>(image.planes[0].data + std::ptrdiff_t(y) * image.planes[0].pitch);
}

template <class Sample>
inline void map_run(Sample* samples, std::ptrdiff_t count, Sample const* table) noexcept
{
    for (std::ptrdiff_t i = 0; i < count; ++i)
        samples[i] = table[samples[i]];
}

} // namespace

QV9_KERNEL_CLONES void apply_RAW8(img::img_descriptor const& image, std::uint8_t const* table) noexcept
{
    if (image.dim.width <= 0)
        return;
    for (int y = 0; y < image.dim.height; ++y)
        map_run(row_of<std::uint8_t>(image, y), image.dim.width, table);
}

QV9_KERNEL_CLONES void apply_RAW16(img::img_descriptor const& image, std::uint16_t const* table) noexcept
{
    int const width = image.dim.width, height = image.dim.height;
    if (width <= 0 || height <= 0)
        return;
    if (image.planes[0].pitch == 2 * width) {
        map_run(row_of<std::uint16_t>(image, 0), std::ptrdiff_t(width) * height, table);
        return;
    }
    for (int y = 0; y < height; ++y)
        map_run(row_of<std::uint16_t>(image, y), width, table);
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
