// In-place adjustment paths (one image converted into a working format, adjusted and converted
// back) and the polarization paths.

#include "vornix_img_filter/filter/pixelfix/pixelfix_params.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping_params.h"
#include "vornix_img_lib/overlay.h"
#include "vornix_img_pipe/dispatch_functions.h"
#include "vornix_img_pipe/scope_profiler.h"
#include "vornix_img_pipe/transform_helpers.h"
#include "vornix_img_pipe/transform_paths.h"

#include <algorithm>
#include <cstring>

namespace img_pipe::impl {
namespace {

using namespace transform_helper;
using scope_profiler::scoped_section;
using enum img::fourcc;

// True when no setting needs colour or neighbouring pixels, so a Bayer image can stay as it is.
// Saturation and gamma are neutral at 1, the others at 0. White balance and tone mapping are not
// asked about, since the callers can apply those to the raw data directly.
bool is_neutral_colour(img::img_transform_params const& p) noexcept
{
    return p.brightness == 0 && p.contrast == 0 && p.sharpness == 0 && p.denoise == 0 && p.saturation == 1.f &&
           p.hue == 0.f && p.gamma == 1.f && !p.color_matrix_enable;
}

// Routes of the 8-bit Bayer image: demosaiced into a working image and converted back; the "YU8p"
// route sharpens on the way when asked.
enum class by8_route { yuv, bgr_matrix, bgr_edge };

// The order of the tests is a priority. Sharpness 1 with saturation 1.2 gives the "YU8p" route,
// because that is the one that sharpens; testing the colour settings first would lose the
// sharpening.
by8_route choose_by8_route(img::img_transform_params const& p) noexcept
{
    if (is_sharpening(p) || p.gamma != 1.f)
        return by8_route::yuv;
    if (p.saturation != 1.f || p.hue != 0.f || p.brightness != 0 || p.contrast != 0 || p.use_matrix_demosaic)
        return by8_route::bgr_matrix;
    // Reached by images with nothing to adjust in colour that still have to pass through a
    // demosaic, for example when only smoothing is switched on.
    return by8_route::bgr_edge;
}

// The full route: filters of mono images (pixel fix, smoothing) do not apply to Bayer data, yet
// they send the image through a demosaic and back.
bool transform_unary_bayer8_helper(transform_state& state, img::img_descriptor const& image,
                                   img::img_transform_params params, img::transform_param_results& results)
{
    scoped_section section{"transform_unary_bayer8_helper"};
    // The parameters are a copy owned by this function. The white balance is read from them before
    // it is switched off below, and the caller's settings stay as they were.
    auto const route = choose_by8_route(params);
    auto const wb = normalize_wb_from_params(params);
    auto const work = raw_work_image(state, image, params, false);
    if (!has_planes(work))
        return false;
    apply_wb(state, work, wb);
    // The demosaic steps below receive the same parameters and must not see an enabled white
    // balance, or the gains would be multiplied in a second time.
    params.whitebalance.enabled = false; // applied once
    apply_tonemapping(state, work, params, results);
    switch (route) {
    case by8_route::bgr_edge: {
        // The colour image lives in scratch memory and is turned back into the mosaic in a second
        // step. If the block has no room, the check fails before the result is written to the
        // image.
        auto const bgr = state.alloc_scratch_img_descr(BGR3, image.dim);
        return has_planes(bgr) && functions::transform_by_edge_to_dst(state, bgr, work, edge_demosaic_params(params)) &&
               functions::transform_image(state, image, bgr);
    }
    case by8_route::bgr_matrix: {
        auto const bgr = state.alloc_scratch_img_descr(BGR3, image.dim);
        return has_planes(bgr) && transform_by_to_out(state, bgr, work, params) &&
               functions::transform_image(state, image, bgr);
    }
    case by8_route::yuv: break;
    }
    // The remaining route ends in sharpen_and_convert, which writes the result back into the Bayer
    // image.
    auto const yuv = state.alloc_scratch_img_descr(YU8p, image.dim);
    return has_planes(yuv) && transform_by_to_out(state, yuv, work, params) &&
           sharpen_and_convert(state, image, yuv, params);
}

bool transform_unary_by8(transform_state& state, img::img_descriptor const& image,
                         img::img_transform_params const& params, img::transform_param_results& results)
{
    scoped_section section{"transform_unary_by8"};
    // The short way: white balance and tone mapping work in place on the mosaic, and no demosaic
    // costs time or detail. Smoothing, green averaging and the pixel fix each force the full route
    // even when the colours are neutral.
    if (is_neutral_colour(params) && !params.smooth_2x2 && !params.bayer_green_averaging && !params.q417_pixelfix) {
        apply_wb(state, image, params);
        apply_tonemapping(state, image, params, results);
        return true;
    }
    return transform_unary_bayer8_helper(state, image, params, results);
}

bool transform_unary_by1X_via_bgra64(transform_state& state, img::img_descriptor const& image,
                                     img::img_transform_params const& params, img::transform_param_results& results)
{
    // Packed layouts always take the route through RGB6. Others can be adjusted in place when the
    // settings are neutral, just as with 8-bit Bayer images.
    if (!is_bayer_packed_trans_fcc(image.fourcc) && is_neutral_colour(params)) {
        apply_wb(state, image, params);
        apply_tonemapping(state, image, params, results);
        return true;
    }
    // RGB6 takes 8 bytes a pixel, the largest piece that the info function of this path reserves.
    // The image is read completely into it before the conversion back overwrites the image.
    auto const rgb = state.alloc_scratch_img_descr(RGB6, image.dim);
    return has_planes(rgb) && transform_by10or12or16_to_bgra64(state, rgb, image, params, results) &&
           functions::transform_image(state, image, rgb);
}

bool transform_unary_mono8or16(transform_state& state, img::img_descriptor const& image,
                               img::img_transform_params const& params, img::transform_param_results& results)
{
    scoped_section section{"transform_unary_mono8or16"};
    // Without sharpening everything can be done in place and the copy is saved.
    if (!is_sharpening(params)) {
        apply_yXX_mono_inplace_params(state, image, params, results);
        return true;
    }
    // Sharpening reads one image and writes another, so the image cannot be both. The copy is
    // adjusted and becomes the source, and the image itself receives the result.
    auto const copy = state.alloc_scratch_img_descr(image.fourcc, image.dim);
    if (!copy_image(copy, image))
        return false;
    apply_yXX_mono_inplace_params(state, copy, params, results);
    return apply_sharpness_denoise(state, image, copy, params);
}

bool transform_unary_MonoXX(transform_state& state, img::img_descriptor const& image,
                            img::img_transform_params const& params, img::transform_param_results& results)
{
    scoped_section section{"transform_unary_MonoXX"};
    // The packed mono formats are unpacked to Y16 for the adjustments. Until the last call the
    // image is only read, so a missing unpacking kernel leaves it unchanged.
    auto const work = state.alloc_scratch_img_descr(Y16, image.dim);
    if (!has_planes(work) || !functions::transform_image(state, work, image))
        return false;
    apply_yXX_mono_inplace_params(state, work, params, results);
    return sharpen_and_convert(state, image, work, params);
}

bool transform_unary_YCbCr411(transform_state& state, img::img_descriptor const& image,
                              img::img_transform_params const& params, img::transform_param_results& results)
{
    // The image is source and destination at once: it is unpacked to YU8p, and the helper adjusts
    // that and packs it back. The && chain stops at the first step that fails.
    auto const yuv = state.alloc_scratch_img_descr(YU8p, image.dim);
    return has_planes(yuv) && functions::transform_image(state, yuv, image) &&
           transform_YUV8p_to_YUVXX_helper(state, image, yuv, params, results);
}

// Polarization.

bool is_pol12(img::fourcc code) noexcept { return code == P1CP || code == P2CP || code == P1Cp || code == P2Cp; }
// Colour sensors in 8, 16 and both 12-bit layouts. After unpacking, this decides whether the
// samples are labelled P216 or P116.
bool is_pol_bayer(img::fourcc code) noexcept { return code == P280 || code == P216 || code == P2CP || code == P2Cp; }

// A 12-bit polarization image read as the mono 12-bit layout of its packing.
img::img_descriptor pol12_as_mono(img::img_descriptor const& src) noexcept
{
    // Only the label changes, the bytes stay in place. Unpacking does not depend on which filter
    // lies over a sample, so the mono kernels can serve the polarization formats too.
    return presented_as(src, src.fourcc == P1Cp || src.fourcc == P2Cp ? Y12p : Y12P);
}

// Every polarization output but the raw copies holds one value per 2 x 2 cell.
bool is_cell_size(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    // The source must have even sides of at least 2 pixels and the destination exactly half of
    // each. A 640 x 480 source needs 320 x 240; one of 641 x 480 is refused, as its last column
    // would form no whole cell.
    return src.dim.width >= 2 && src.dim.height >= 2 && src.dim.width % 2 == 0 && src.dim.height % 2 == 0 &&
           dst.dim.width == src.dim.width / 2 && dst.dim.height == src.dim.height / 2;
}

bool copy_raw_bytes(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    // The shorter buffer sets the amount, so neither is overrun. Lengths are signed, and zero or
    // negative ones are refused before the conversion to size_t would turn them into huge counts.
    // memmove allows the buffers to overlap.
    int const n = std::min(dst.buffer_length, src.buffer_length);
    if (n <= 0 || dst.planes[0].data == nullptr || src.planes[0].data == nullptr)
        return false;
    std::memmove(dst.planes[0].data, src.planes[0].data, std::size_t(n));
    return true;
}

} // namespace

namespace transform_helper {

// Splits a colour polarization image into four planes at half width and height. Planes 1 and 2,
// degree and intensity, still form a Bayer mosaic and are labelled so, while 0 and 3 are mono. The
// views point into the scratch block and hold until it is reset. A failure gives four empty
// descriptors.
std::array<img::img_descriptor, 4> transform_polarization_bayerXX_to_ADI_planes(transform_state& state,
                                                                                 img::img_descriptor const& src)
{
    scoped_section section{"transform_polarization_bayerXX_to_ADI_planes"};
    // Any format other than P280 is handled as 16-bit, so 12-bit images have to be unpacked before
    // they come here.
    bool const eight = src.fourcc == P280;
    auto const adi = state.alloc_scratch_img_descr(eight ? ADp1 : ADp2, {src.dim.width / 2, src.dim.height / 2});
    if (!has_planes(adi) || !functions::transform_image(state, adi, src))
        return {};
    img::fourcc const mono = eight ? Y800 : Y16;
    img::fourcc const bayer = eight ? BA81 : BG16;
    return {plane_view(adi, 0, mono), plane_view(adi, 1, bayer), plane_view(adi, 2, bayer), plane_view(adi, 3, mono)};
}

} // namespace transform_helper

namespace {

bool transform_polarization_bayerXX_to_ADI_rgb(transform_state& state, img::img_descriptor const& dst,
                                               img::img_descriptor const& work)
{
    scoped_section section{"transform_polarization_bayerXX_to_ADI_rgb"};
    auto const planes = transform_polarization_bayerXX_to_ADI_planes(state, work);
    // The planes come from one conversion and are valid or empty together, so checking the first
    // is enough.
    if (!has_planes(planes[0]))
        return false;
    img::fourcc const colour = work.fourcc == P280 ? BGR4 : RGB6;
    auto const degree = state.alloc_scratch_img_descr(colour, dst.dim);
    auto const intensity = state.alloc_scratch_img_descr(colour, dst.dim);
    // Degree and intensity are demosaiced one by one, then joined with plane 0, which is used as
    // it is. Source and target of each demosaic have the same size, since the planes already have
    // one value per cell.
    return has_planes(degree) && has_planes(intensity) &&
           functions::transform_by_matrix_to_dst(state, degree, planes[1]) &&
           functions::transform_by_matrix_to_dst(state, intensity, planes[2]) &&
           functions::transform_pol_accu_adi_rgb(state, dst, planes[0], degree, intensity);
}

bool transform_polarization_inner_img_to_XX(transform_state& state, img::img_descriptor const& dst,
                                            img::img_descriptor const& src)
{
    scoped_section section{"transform_polarization_inner_img_to_XX"};
    img::img_descriptor work = src;
    // A 12-bit image is unpacked as plain mono into Y16 and then labelled as a 16-bit polarization
    // image. From there on the path has to know the 8-bit and 16-bit formats only.
    if (is_pol12(src.fourcc)) {
        auto const unpacked = state.alloc_scratch_img_descr(Y16, src.dim);
        if (!has_planes(unpacked) || !functions::transform_image(state, unpacked, pol12_as_mono(src)))
            return false;
        work = presented_as(unpacked, is_pol_bayer(src.fourcc) ? P216 : P116);
    }
    // A colour source with a colour result of its own depth needs the demosaic route; the other
    // pairs are left to a single kernel, and fail if there is none.
    if ((work.fourcc == P216 && dst.fourcc == ADC2) || (work.fourcc == P280 && dst.fourcc == ADC1))
        return transform_polarization_bayerXX_to_ADI_rgb(state, dst, work);
    return functions::transform_image(state, dst, work);
}

// A matrix demosaic of a cell-resolution Bayer image (plane or scratch) into the destination.
bool demosaic_into(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& bayer)
{
    // The check comes first because callers pass on planes that are empty when the split has
    // failed.
    return has_planes(bayer) && functions::transform_by_matrix_to_dst(state, dst, bayer);
}

// Visualisations of a mono ("P180") or colour ("P280") polarization image; the one-value results of
// a colour sensor form a Bayer mosaic at cell resolution and are demosaiced into the destination.
bool visualise(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src, int mode)
{
    bool const colour = src.fourcc == P280;
    // The cells of a colour sensor are a mosaic again, one colour per 2 x 2 cell, so they are
    // labelled BA81 and demosaiced. Cells of a mono sensor are converted directly.
    auto finish = [&](img::img_descriptor const& cells) {
        return colour ? demosaic_into(state, dst, presented_as(cells, BA81))
                      : functions::transform_image(state, dst, cells);
    };
    switch (mode) {
    case 0:
    case 1: { // intensity or degree
        // Plane 2 holds the intensity and plane 1 the degree, so mode 0 reads plane 2 and mode 1
        // reads plane 1.
        int const plane = mode == 0 ? 2 : 1;
        if (colour)
            return demosaic_into(state, dst, transform_polarization_bayerXX_to_ADI_planes(state, src)[plane]);
        auto const adi = state.alloc_scratch_img_descr(ADp1, dst.dim);
        return has_planes(adi) && functions::transform_image(state, adi, src) &&
               functions::transform_image(state, dst, plane_view(adi, plane, Y800));
    }
    case 2: { // angle and degree as hue and saturation
        // The angle and degree image is labelled HSV4 without moving a byte, and the ordinary
        // conversion from HSV4 to the destination then produces the colours.
        auto const adx = state.alloc_scratch_img_descr(ADI1, dst.dim);
        return has_planes(adx) && functions::transform_pol_fmt_to_visualization(state, adx, src, 2) &&
               functions::transform_image(state, dst, presented_as(adx, HSV4));
    }
    case 3: { // cell minimum
        auto const minimum = state.alloc_scratch_img_descr(Y800, dst.dim);
        return has_planes(minimum) && functions::transform_pol_fmt_to_visualization(state, minimum, src, 3) &&
               finish(minimum);
    }
    case 4: { // reflection reduced
        // The source is read as P180 even when it is a colour image, because the calculation works
        // cell by cell and does not need the colour. For a colour sensor finish then demosaics the
        // reduced values.
        auto const adi = state.alloc_scratch_img_descr(ADI1, dst.dim);
        auto const reduced = state.alloc_scratch_img_descr(Y800, dst.dim);
        return has_planes(adi) && has_planes(reduced) &&
               functions::transform_image(state, adi, presented_as(src, P180)) &&
               functions::transform_pol_fmt_to_visualization(state, reduced, adi, 4) && finish(reduced);
    }
    // Mode 5, as the caller limits the mode to 0 to 5. It has a picture for mono sensors; for
    // colour sensors a notice is drawn into the destination and the call counts as a success.
    default: {
        if (colour) {
            img_lib::overlay::render_text(dst, {-1, -1}, 3, "Not intended for Color cameras",
                                          {0xFFFFFFFF, 0xFF0000FF});
            return true;
        }
        auto const adi = state.alloc_scratch_img_descr(ADI1, dst.dim);
        return has_planes(adi) && functions::transform_image(state, adi, src) &&
               functions::transform_image(state, dst, presented_as(adi, HSV4));
    }
    }
}

bool transform_polarization_img_to_XX(transform_state& state, img::img_descriptor const& dst,
                                      img::img_descriptor const& src, img::img_transform_params const& params,
                                      img::transform_param_results&)
{
    scoped_section section{"transform_polarization_img_to_XX"};
    // The raw outputs are handled ahead of the size check, since they hold the sensor's samples
    // and not one value per cell.
    if (dst.fourcc == RAW1)
        return copy_raw_bytes(dst, src);
    if (dst.fourcc == RAW2) {
        // RAW2 unpacks 12-bit images through the mono kernels; 8-bit and 16-bit images are already
        // unpacked and are copied byte for byte.
        if (is_pol12(src.fourcc))
            return functions::transform_image(state, dst, pol12_as_mono(src));
        return copy_raw_bytes(dst, src);
    }
    if (!is_cell_size(dst, src))
        return false;
    if (dst.fourcc != BGR4)
        return transform_polarization_inner_img_to_XX(state, dst, src);
    // Modes out of range are moved to the nearest valid one: -1 becomes 0 and 9 becomes 5.
    return visualise(state, dst, src, std::clamp(params.polarization_mode, 0, 5));
}

// Unary info.

std::uint64_t tonemapping_bytes(img::img_type const& t) noexcept
{
    return img_filter::filter::tonemapping::get_scratch_space_size(t);
}

std::uint64_t pixelfix_bytes(img::img_type const& t) noexcept
{
    return img_filter::filter::q417_pixelfix::get_scratch_space_size(t);
}

// Describes an in-place path, so the binary function stays null. The flags from first_flag up to 6
// are set: a first_flag of 3 sets four of them, 0 sets seven.
transform_info unary_info(unary_path_fn path, std::size_t first_flag, std::uint64_t scratch) noexcept
{
    transform_info info{nullptr, path, {}, scratch};
    for (std::size_t i = first_flag; i <= 6; ++i)
        info.param_flags[i] = true;
    return info;
}

img::img_type sixteen_bit_type(img::fourcc code, img::dim size) noexcept
{
    // Computed in 64 bits and then limited, because the buffer length is an int. 640 x 480 gives
    // 614400; 40000 x 40000 would give 3.2 billion and is held at the largest int. Negative sides
    // count as 0.
    auto const length = 2 * std::uint64_t(std::max(size.width, 0)) * std::uint64_t(std::max(size.height, 0));
    return {code, size, int(std::min<std::uint64_t>(length, INT32_MAX))};
}

} // namespace

transform_info transform_unary_by8_info(img::img_type const& image)
{
    std::uint64_t const wh = pixels(image);
    // The pieces are the raw work image, the tone mapping memory and three images of 3 bytes a
    // pixel. At 640 x 480 each of those takes 921600 bytes. The settings are not known here, so
    // the sum has to do for the longest route.
    return unary_info(transform_unary_by8, 0,
                      scratch_pieces({calc_scratch_image_size(image.fourcc, image.dim), tonemapping_bytes(image),
                                      3 * wh, 3 * wh, 3 * wh}));
}

transform_info transform_unary_by1X_via_bgra64_info(img::img_type const& image)
{
    std::uint64_t const wh = pixels(image);
    return unary_info(transform_unary_by1X_via_bgra64, 0,
                      scratch_pieces({8 * wh, 6 * wh, 6 * wh, 2 * wh,
                                      tonemapping_bytes(sixteen_bit_type(BG16, image.dim))}));
}

transform_info transform_unary_Mono8or16_info(img::img_type const& image)
{
    return unary_info(transform_unary_mono8or16, 3,
                      scratch_pieces({std::max(pixelfix_bytes(image), tonemapping_bytes(image)),
                                      calc_scratch_image_size(image.fourcc, image.dim)}));
}

transform_info transform_unary_Mono10or12_info(img::img_type const& image)
{
    // The adjustments run on the unpacked Y16 image, so their memory is sized for that type and
    // not for the packed one. One of the pieces of 2 bytes a pixel is that image.
    auto const y16 = sixteen_bit_type(Y16, image.dim);
    std::uint64_t const wh = pixels(image);
    return unary_info(transform_unary_MonoXX, 3,
                      scratch_pieces({std::max(pixelfix_bytes(y16), tonemapping_bytes(y16)), 2 * wh, 2 * wh}));
}

transform_info transform_unary_YCbCr411_info(img::img_type const& image)
{
    std::uint64_t const wh = pixels(image);
    return unary_info(transform_unary_YCbCr411, 2, scratch_pieces({tonemapping_bytes(image), 3 * wh, 3 * wh}));
}

transform_info transform_polarization_img_to_XX_info(img::img_type const& dst, img::img_type const& src)
{
    // Counts pixels of the destination, which for the polarization results means cells. A 1280 x
    // 960 sensor image gives 640 x 480 = 307200.
    std::uint64_t const wh = pixels(dst);
    transform_info info{transform_polarization_img_to_XX, nullptr, {}, 0};
    if (dst.fourcc == BGR4) {
        if (src.fourcc == P180) {
            info.param_flags[8] = true;
            // Mode 4 needs the most for a mono sensor: the angle and degree image of 4 bytes a
            // cell plus one byte a cell for the reduced values. The mode is not known here, so
            // every mode gets that much.
            info.scratch_size = scratch_pieces({4 * wh, wh});
        } else if (src.fourcc == P280) {
            info.param_flags[7] = true;
            info.scratch_size = scratch_pieces({4 * wh, 4 * wh, 4 * wh, 4 * wh, 4 * wh});
        } else {
            // An empty info means that there is no path. BGR4 pictures are therefore made from
            // P180 and P280 alone, which is why visualise can tell colour from mono by the one
            // format.
            info = {};
        }
        return info;
    }
    // Unpacking happens at full sensor resolution, so this piece is counted in source pixels: 1280
    // x 960 samples of 2 bytes make 2457600 bytes.
    std::uint64_t const unpacked = is_pol12(src.fourcc) ? 2 * pixels(src) : 0;
    // One size serves three pieces: the four planes, the demosaiced degree and the demosaiced
    // intensity. Each takes 8 bytes a cell for ADC2 and 4 for ADC1. Other destinations use none of
    // them.
    std::uint64_t const planes_and_colour = dst.fourcc == ADC2 ? 8 * wh : dst.fourcc == ADC1 ? 4 * wh : 0;
    info.scratch_size = scratch_pieces({unpacked, planes_and_colour, planes_and_colour, planes_and_colour});
    return info;
}

} // namespace img_pipe::impl
