/*
 * Takes sparse samples from an image on a regular grid whose step comes from
 * calc_image_sample_step_dim. auto_sample_by_img chooses between the 8-bit and the float list by
 * format; the samplers below it supply a pixel or cell reader, and sample_bayer_grid walks the
 * grid, reorders each 2 x 2 cell to R, Gr, B, Gb and stores it. BGR images have a loop of their
 * own. Mono images take a separate path that stores no samples and returns a mean and a bright
 * fraction.
 */
#include "vornix_img_filter/filter/auto_sample/auto_sample.h"

#include "vornix_img_filter/filter/auto_sample/pwl_pixel_readers.h"
#include "vornix_img_filter/filter/bayer_formats.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/fcc1x_packed_readers.h"

#include <cstring>
#include <memory>

namespace auto_alg::impl {

namespace {

using img::fourcc;
using img::by_transform::by_pattern;
using img_filter::filter::is_bayer16;
using img_filter::filter::is_bayer8;
using img_filter::filter::is_bayer_float;

// The four values of a 2 x 2 cell: (row, x), (row, x + 1), (next row, x), (next row, x + 1).
template <class T>
struct cell {
    T v00, v01, v10, v11;
};

// R, Gr, B, Gb of a cell whose top-left pixel has `phase`.
template <class T>
std::array<T, 4> reorder(cell<T> const& c, by_pattern phase) noexcept
{
    // Red rows hold R and Gr, blue rows Gb and B. With BGGR the cell reads B Gb / Gr R, so R is
    // v11, Gr is v10, B is v00 and Gb is v01.
    switch (phase) {
    case img::by_transform::BGGR: return {c.v11, c.v10, c.v00, c.v01};
    case img::by_transform::GBRG: return {c.v10, c.v11, c.v01, c.v00};
    case img::by_transform::GRBG: return {c.v01, c.v00, c.v10, c.v11};
    // RGGB leaves through the return below the switch, so the function also returns a value for a
    // phase outside the enumerators.
    case img::by_transform::RGGB: break;
    }
    return {c.v00, c.v01, c.v11, c.v10};
}

// The cast makes the offset a pointer-sized product, which an int product could overflow on a
// large image.
std::uint8_t const* row_of(img::img_descriptor const& image, int y) noexcept
{
    return image.planes[0].data + std::ptrdiff_t(y) * image.planes[0].pitch;
}

bool has_pixels(img::img_descriptor const& image) noexcept { return image.planes[0].data != nullptr; }

// Visits the cells of the Bayer grid in row order and hands each one, as R, Gr, B, Gb, to `store`;
// stops after `room` cells. Returns the number of cells visited.
template <class T, class ReadCell, class Store>
int sample_bayer_grid(img::img_descriptor const& image, int room, ReadCell read_cell, Store store) noexcept
{
    img::dim const step = calc_image_sample_step_dim(image);
    // A zero step must leave here, as the loops below would never advance.
    if (step.width == 0 || step.height == 0 || !has_pixels(image))
        return 0;
    by_pattern const pattern = img::by_transform::convert_bayer_fcc_to_pattern(image.fourcc);
    int count = 0;
    // The grid starts one step in from the edge and stops before the last row and column, because
    // a cell also reads y + 1 and x + 1. A 40 x 30 image has step 1 and gives columns 1 to 38 and
    // rows 1 to 28, 1064 cells.
    for (int y = step.height; y < image.dim.height - 1; y += step.height) {
        std::uint8_t const* row = row_of(image, y);
        std::uint8_t const* next = row_of(image, y + 1);
        for (int x = step.width; x < image.dim.width - 1; x += step.width) {
            // Tested before the store, so the index handed to `store` stays below `room`. A 320 x
            // 240 image has step 7 and 45 x 34 = 1530 cells; it stops at 1500, inside the last
            // grid row.
            if (count == room)
                return count;
            cell<T> const c = read_cell(row, next, x);
            // The phase is worked out per cell because an odd step moves the cell to another
            // position of the mosaic: with step 1, neighbouring cells start on different colours.
            store(count, reorder(c, img::by_transform::phase_at(pattern, x, y)));
            ++count;
        }
    }
    return count;
}

// Returns the number of samples but leaves points.count to the caller.
template <class T>
int sample_u8_grid(img::img_descriptor const& image, auto_sample_points& points, T read_cell) noexcept
{
    return sample_bayer_grid<std::uint8_t>(image, auto_sample_points::max_samples, read_cell,
                                           [&](int i, std::array<std::uint8_t, 4> const& v) {
                                               points.samples[std::size_t(i)] = {v[0], v[1], v[2], v[3]};
                                           });
}

// Builds the cell from four single-pixel reads, so one grid walk serves plain floats and the PWL
// formats. The two greens are stored as their mean: 0.4 and 0.2 become 0.3.
template <class ReadPixel>
int sample_float_grid(img::img_descriptor const& image, image_sampling_points_rgbf& points, ReadPixel read) noexcept
{
    auto const read_cell = [&](std::uint8_t const* row, std::uint8_t const* next, int x) {
        return cell<float>{read(row, x), read(row, x + 1), read(next, x), read(next, x + 1)};
    };
    return sample_bayer_grid<float>(image, image_sampling_points_rgbf::max_samples, read_cell,
                                    [&](int i, std::array<float, 4> const& v) {
                                        points.samples[std::size_t(i)] = {v[0], (v[1] + v[3]) * 0.5f, v[2]};
                                    });
}

float read_float(void const* row, int x) noexcept
{
    float v;
    // memcpy because the row is raw bytes, with no promise that the address is aligned for a
    // float.
    std::memcpy(&v, static_cast<std::uint8_t const*>(row) + std::ptrdiff_t(x) * 4, 4);
    return v;
}

} // namespace

img::dim calc_image_sample_step_dim(img::img_descriptor const& image) noexcept
{
    int const w = image.dim.width, h = image.dim.height;
    if (w <= 3 || h <= 3)
        return {0, 0};
    // Integer division keeps the step at 1 or more: 41 / 41 is 1 and 1920 / 41 is 46. Rounding
    // down can give more than 41 columns, for instance 79 cells across at width 81, which is why
    // the samplers also limit their count.
    return {w > 40 ? w / 41 : 1, h > 30 ? h / 31 : 1};
}

bool can_auto_sample_by_imgu8(fourcc code) noexcept
{
    if (is_bayer8(code) || is_bayer16(code))
        return true;
    // Has to come before the packing test, since packed mono formats have a pack type too and
    // would pass as Bayer.
    if (img::get_fourcc_type_info(code).is_mono)
        return false;
    return img::fcc1x_packed::get_fcc1x_pack_info(code).pack_type != img::fcc1x_packed::none ||
           code == fourcc::BGR3 || code == fourcc::BGR4;
}

void auto_sample_by_imgu8(img::img_descriptor const& image, auto_sample_points& points) noexcept
{
    points.count = 0;
    fourcc const code = image.fourcc;
    if (is_bayer8(code)) {
        points.count = sample_u8_grid(image, points, [](std::uint8_t const* row, std::uint8_t const* next, int x) {
            return cell<std::uint8_t>{row[x], row[x + 1], next[x], next[x + 1]};
        });
        return;
    }
    if (is_bayer16(code)) {
        // The samples are little-endian 16-bit words, so the odd byte is the high one: a pixel of
        // 0xF012 is sampled as 0xF0.
        points.count = sample_u8_grid(image, points, [](std::uint8_t const* row, std::uint8_t const* next, int x) {
            return cell<std::uint8_t>{row[2 * x + 1], row[2 * x + 3], next[2 * x + 1], next[2 * x + 3]};
        });
        return;
    }
    if (auto const read = img::fcc1x_packed::get_by10or12_sample_entries_func(
            img::fcc1x_packed::get_fcc1x_pack_info(code).pack_type)) {
        points.count = sample_u8_grid(image, points, [read](std::uint8_t const* row, std::uint8_t const* next, int x) {
            // The reader returns the cell in one word, v00 in the lowest byte, then v01, v10 and
            // v11: 0x281E140A unpacks to 10, 20, 30, 40.
            std::uint32_t const v = read(row, next, x);
            return cell<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                      std::uint8_t(v >> 24)};
        });
        return;
    }
    // Formats with no reader end here with the count still 0.
    if (code != fourcc::BGR3 && code != fourcc::BGR4)
        return;
    img::dim const step = calc_image_sample_step_dim(image);
    if (step.width == 0 || step.height == 0 || !has_pixels(image))
        return;
    int const bytes_per_pixel = code == fourcc::BGR3 ? 3 : 4;
    int count = 0;
    // No row below is read, so the last row may be sampled, while the last column is still left
    // out: 8 x 8 gives 7 rows of 6 samples.
    for (int y = step.height; y < image.dim.height; y += step.height) {
        std::uint8_t const* row = row_of(image, y);
        for (int x = step.width; x < image.dim.width - 1; x += step.width) {
            // The count is written back before this early return; otherwise the full list would be
            // reported as empty.
            if (count == auto_sample_points::max_samples) {
                points.count = count;
                return;
            }
            std::uint8_t const* px = row + std::ptrdiff_t(x) * bytes_per_pixel;
            // Bytes are stored B, G, R, and the single green fills both gr and gb: 30, 20, 10
            // becomes {10, 20, 30, 20}.
            points.samples[std::size_t(count++)] = {px[2], px[1], px[0], px[1]};
        }
    }
    points.count = count;
}

void auto_sample_byfloat(img::img_descriptor const& image, image_sampling_points_rgbf& points) noexcept
{
    points.count = 0;
    if (is_bayer_float(image.fourcc))
        points.count = sample_float_grid(image, points, read_float);
}

void auto_sample_pwl_bayer(img::img_descriptor const& image, image_sampling_points_rgbf& points) noexcept
{
    using namespace img_filter::transform::pwl;
    points.count = 0;
    switch (image.fourcc) {
    case fourcc::PWL1: // an odd width ends inside a group: not sampled
        if (image.dim.width % 2 == 0)
            points.count = sample_float_grid(image, points, calc_pwl12_mipi_pixel_to_float);
        break;
    case fourcc::PWL2: points.count = sample_float_grid(image, points, calc_pwl12_pixel_to_float); break;
    case fourcc::PWL3: points.count = sample_float_grid(image, points, calc_pwl16H12_pixel_to_float); break;
    default: break;
    }
}

bool can_auto_sample_by_img(fourcc code) noexcept
{
    return is_bayer_float(code) || img::get_fourcc_type_info(code).is_pwl || can_auto_sample_by_imgu8(code);
}

bool auto_sample_by_img(img::img_descriptor const& image, image_sampling_data& data) noexcept
{
    bool const pwl = img::get_fourcc_type_info(image.fourcc).is_pwl;
    if (is_bayer_float(image.fourcc) || pwl) {
        data.is_float = true;
        // Makes the float list the active union member, whichever one an earlier call left, and
        // clears its samples. It must run before the list is touched, and is_float has to agree
        // with it, since readers choose the member by that flag.
        std::construct_at(&data.points_rgbf);
        if (pwl)
            auto_sample_pwl_bayer(image, data.points_rgbf);
        else
            auto_sample_byfloat(image, data.points_rgbf);
        return data.points_rgbf.count > 0;
    }
    data.is_float = false;
    std::construct_at(&data.points);
    auto_sample_by_imgu8(image, data.points);
    return data.points.count > 0;
}

mono_sample_result auto_sample_mono_imgu8(img::img_descriptor const& image) noexcept
{
    img::dim const step = calc_image_sample_step_dim(image);
    if (step.width == 0 || step.height == 0)
        return {};
    fourcc const code = image.fourcc;
    auto const pack = img::fcc1x_packed::get_fcc1x_pack_info(code);
    // The reader is looked up for mono packings only, so a packed Bayer format ends up with null
    // and is answered as not mono.
    auto const read8 = pack.is_mono ? img::fcc1x_packed::get_fccXX_to_fcc8_func(pack.pack_type) : nullptr;
    // A mono format without a reader gets a neutral 0.5 with no bright samples; other formats get
    // (-1, -1).
    if (code != fourcc::Y800 && code != fourcc::Y16 && read8 == nullptr)
        return img::get_fourcc_type_info(code).is_mono ? mono_sample_result{0.5f, 0.f} : mono_sample_result{};
    if (!has_pixels(image))
        return {};

    std::uint64_t sum = 0;
    int bright = 0, n = 0;
    // No neighbours are read and nothing is stored, so the grid runs to the last row and column
    // and has no sample limit.
    for (int y = step.height; y < image.dim.height; y += step.height) {
        std::uint8_t const* row = row_of(image, y);
        for (int x = step.width; x < image.dim.width; x += step.width) {
            unsigned v;
            if (code == fourcc::Y800) {
                v = row[x];
                bright += v > 239;
            } else if (code == fourcc::Y16) {
                unsigned const pixel = unsigned(row[2 * x]) | (unsigned(row[2 * x + 1]) << 8);
                v = pixel >> 8;
                // Same limit as v > 239, since a word above 0xEFFF has a high byte of 0xF0 or
                // more.
                bright += pixel > 0xEFFF;
            } else {
                v = read8(row, x);
                bright += v > 239;
            }
            sum += v;
            ++n;
        }
    }
    if (n == 0)
        return {};
    // The mean is scaled from 0..255 to 0..1: samples of 102 give 0.4.
    return {float(sum) * (1.f / 255.f) / float(n), float(bright) / float(n)};
}

mono_sample_result auto_sample_mono_img(img::img_descriptor const& image) noexcept
{
    return auto_sample_mono_imgu8(image);
}

} // namespace auto_alg::impl
