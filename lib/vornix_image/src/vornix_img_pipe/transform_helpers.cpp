/*
 * Supplies the small steps from which image conversions are built: views over planes, scratch
 * copies, in-place colour and tone adjustments, and a last step of optional sharpening and
 * conversion. The views share the pixels of the image they come from, so an in-place step on a
 * view changes that image. This code decides whether a step applies, while kernels behind the
 * dispatch functions, or a green averaging kernel looked up directly, do the pixel work. A scratch
 * image that does not fit travels on as a view without planes, which the copy and sharpening steps
 * turn into false.
 */
#include "vornix_img_pipe/transform_helpers.h"

#include "vornix_img_filter/filter/bayer_green_averaging/bayer_green_averaging.h"
#include "vornix_img_lib/image_copy.h"
#include "vornix_img_pipe/dispatch_functions.h"
#include "vornix_img_pipe/scope_profiler.h"

#include <algorithm>
#include <utility>

namespace img_pipe::impl::transform_helper {

bool has_planes(img::img_descriptor const& image) noexcept
{
    auto const info = img::get_fourcc_type_info(image.fourcc);
    // A code reporting no planes still has its first pointer checked, and the upper limit keeps
    // the loop within four planes.
    int const planes = std::clamp(info.plane_count, 1, 4);
    for (int p = 0; p < planes; ++p)
        if (image.planes[p].data == nullptr)
            return false;
    return true;
}

bool copy_image(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    if (dst.fourcc != src.fourcc || dst.dim != src.dim || !has_planes(dst) || !has_planes(src))
        return false;
    img_lib::memcpy_image(dst, src);
    return true;
}

img::img_descriptor plane_view(img::img_descriptor const& image, int plane, img::fourcc code) noexcept
{
    auto const info = img::get_fourcc_type_info(image.fourcc).planes[std::size_t(plane)];
    img::img_descriptor view;
    view.fourcc = code;
    // A zero divisor gives a size of 0 instead of a division by zero. With divisors of 2, a
    // 640x480 image gives a 320x240 view, and a pitch of 320 then makes 76800 bytes.
    view.dim = {info.x_divisor > 0 ? image.dim.width / info.x_divisor : 0,
                info.y_divisor > 0 ? image.dim.height / info.y_divisor : 0};
    std::int64_t const length = std::int64_t(view.dim.height) * image.planes[std::size_t(plane)].pitch;
    // A length that does not fit is stored as 0: 50000 rows at a pitch of 50000 make 2500000000,
    // above INT32_MAX. A negative pitch ends the same way.
    view.buffer_length = length < 0 || length > INT32_MAX ? 0 : int(length);
    view.flags = image.flags;
    view.planes[0] = image.planes[std::size_t(plane)];
    return view;
}

img::img_descriptor as_i420(img::img_descriptor const& image) noexcept
{
    if (image.fourcc != img::fourcc::YV12)
        return image;
    img::img_descriptor view = image;
    view.fourcc = img::fourcc::I420;
    std::swap(view.planes[1], view.planes[2]);
    return view;
}

img::img_descriptor writable_source(transform_state& state, img::img_descriptor const& src) noexcept
{
    if ((src.flags & img::img_descriptor::read_only) == 0)
        return src;
    auto copy = state.alloc_scratch_img_descr(src.fourcc, src.dim);
    // A failed copy clears the planes, so has_planes shows the failure and no caller mistakes
    // unfilled scratch memory for the source.
    if (!copy_image(copy, src))
        copy.planes = {};
    return copy;
}

bool is_sharpening(img::img_transform_params const& params) noexcept
{
    return params.sharpness != 0 || params.denoise != 0;
}

// Neutral is 0 for brightness and contrast but 1 for gamma. Sharpness and denoise are not counted
// here; is_sharpening covers them.
bool is_any_mono_adjustment(img::img_transform_params const& params) noexcept
{
    return params.smooth_2x2 || params.empia_fix || params.q417_pixelfix || params.tonemapping.enable ||
           params.brightness != 0 || params.gamma != 1.f || params.contrast != 0;
}

img::whitebalance_params normalize_wb_from_params(img::img_transform_params const& params) noexcept
{
    if (!params.whitebalance.enabled)
        return {};
    img::whitebalance_params wb{true, {}};
    // Gains outside 0 to 4 are pulled to the nearer limit, so 5 becomes 4.
    for (std::size_t i = 0; i < 4; ++i)
        wb.gains[i] = std::clamp(params.whitebalance.gains[i], 0.f, 4.f);
    return wb;
}

namespace {

// Lists the codes whose images get gains; under another code apply_wb leaves the image untouched
// without reporting it.
bool takes_whitebalance(img::fourcc code) noexcept
{
    using enum img::fourcc;
    for (auto c : {BA81, GBRG, GRBG, RGGB, BA16, BG16, GB16, RG16, BAf0, BGf0, GBf0, RGf0})
        if (c == code)
            return true;
    return false;
}

} // namespace

void apply_wb(transform_state& state, img::img_descriptor const& image, img::img_transform_params const& params)
{
    if (params.whitebalance.enabled)
        apply_wb(state, image, normalize_wb_from_params(params));
}

// Uses the gains as given; the clamp happens in the overload that takes the transform parameters.
void apply_wb(transform_state& state, img::img_descriptor const& image, img::whitebalance_params const& wb)
{
    if (wb.enabled && takes_whitebalance(image.fourcc))
        functions::apply_whitebalance(state, image, wb);
}

bool apply_bayer_average_dispatch_impl(transform_state&, img::img_descriptor const& dst, img::img_descriptor const& src)
{
    auto const kernel = img_filter::filter::bayer_green_averaging::get_bayer_average_func_c(
        img::make_img_type(dst.fourcc, dst.dim), img::make_img_type(src.fourcc, src.dim));
    if (kernel == nullptr)
        return false;
    kernel(dst, src);
    return true;
}

void apply_brightness_contrast(transform_state& state, img::img_descriptor const& image,
                               img::img_transform_params const& params)
{
    functions::apply_brightness_contrast_params(state, image, img::effective_brightness(params),
                                                img::effective_contrast(params));
}

void apply_gamma(transform_state& state, img::img_descriptor const& image, img::img_transform_params const& params)
{
    if (params.gamma != 1.f)
        functions::apply_lut(state, image, state.get_lut_context(params.gamma));
}

void apply_img_yuvp_params(transform_state& state, img::img_descriptor const& image,
                           img::img_transform_params const& params)
{
    scope_profiler::scoped_section section{"apply_img_yuvp_params"};
    if (image.fourcc != img::fourcc::YUGp && image.fourcc != img::fourcc::YU8p)
        return;
    // Out-of-range settings are clamped, so a saturation of 6 acts as 4 and a hue of -2 as -1.
    functions::apply_saturation_hue_params(state, image, std::clamp(params.saturation, 0.f, 4.f),
                                           std::clamp(params.hue, -1.f, 1.f));
}

void apply_img_mono_params(transform_state& state, img::img_descriptor const& image,
                           img::img_transform_params const& params)
{
    // Gamma is not linear, so the order counts: its curve is applied to values already changed by
    // brightness and contrast.
    apply_brightness_contrast(state, image, params);
    apply_gamma(state, image, params);
}

bool apply_sharpness_denoise(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                             img::img_transform_params const& params)
{
    scope_profiler::scoped_section section{"apply_sharpness_denoise"};
    if (!has_planes(dst) || !has_planes(src))
        return false;
    return functions::transform_sharpness_denoise(state, dst, src, params.sharpness, params.denoise);
}

bool sharpen_and_convert(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& work,
                         img::img_descriptor const& sharp, img::img_transform_params const& params)
{
    if (!is_sharpening(params))
        return functions::transform_image(state, dst, work);
    // The short circuit keeps dst from being converted out of an image that sharpening failed to
    // fill.
    return apply_sharpness_denoise(state, sharp, work, params) && functions::transform_image(state, dst, sharp);
}

bool sharpen_and_convert(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& work,
                         img::img_transform_params const& params)
{
    // Without sharpening the other overload does not read sharp, so work is passed twice and no
    // scratch memory is spent. If the scratch image does not fit, its missing planes make
    // apply_sharpness_denoise return false.
    auto const sharp = is_sharpening(params) ? state.alloc_scratch_img_descr(work.fourcc, work.dim) : work;
    return sharpen_and_convert(state, dst, work, sharp, params);
}

} // namespace img_pipe::impl::transform_helper
