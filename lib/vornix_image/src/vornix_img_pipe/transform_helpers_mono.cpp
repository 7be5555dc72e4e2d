// Helper steps that keep history in the state's algorithm data: tonemapping, the mono fixes, the
// luma adjustments of "YU8p" images and the matrix demosaic with adjustments.

#include "vornix_img_filter/filter/auto_sample/empia_fix.h"
#include "vornix_img_filter/filter/pixelfix/pixelfix_params.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping_params.h"
#include "vornix_img_pipe/dispatch_functions.h"
#include "vornix_img_pipe/scope_profiler.h"
#include "vornix_img_pipe/transform_helpers.h"

namespace img_pipe::impl::transform_helper {
namespace {

namespace tm = img_filter::filter::tonemapping;
using scope_profiler::scoped_section;

// Planar YUV images are tonemapped on their luma plane, viewed as a mono image of its own.
img::img_descriptor luma_view(img::img_descriptor const& image) noexcept
{
    using enum img::fourcc;
    img::fourcc mono = none;
    if (image.fourcc == I420 || image.fourcc == YV12 || image.fourcc == SGB6 || image.fourcc == YU8p)
        mono = Y800;
    else if (image.fourcc == YUGp)
        mono = Y16;
    else
        return image;
    // The view shares the luma data, so tonemapping it in place changes the planar image and
    // leaves its chroma alone.
    return plane_view(image, 0, mono);
}

// A scratch piece of exactly the bytes a kernel needs; empty when the block cannot give them.
std::span<std::byte> scratch_for(transform_state& state, std::size_t bytes) noexcept
{
    auto piece = state.alloc_scratch_span(bytes);
    if (piece.size() < bytes)
        return {};
    // A request for 0 bytes also comes back empty, so a caller that accepts 0 has to test the size
    // it asked for.
    return piece.first(bytes);
}

} // namespace

// Tonemaps the image in place, with factors either calculated from it and the context kept in the
// state, or taken from the parameters. Calculated factors are reported through results; with given
// ones results stays untouched.
void apply_tonemapping(transform_state& state, img::img_descriptor const& whole, img::img_transform_params const& params,
                       img::transform_param_results& results)
{
    if (!params.tonemapping.enable)
        return;
    scoped_section section{"apply_tonemapping"};
    auto const image = luma_view(whole);
    tm::tonemapping_factors factors{};
    if (params.tonemapping.auto_factors) {
        {
            scoped_section calc{"apply_tonemapping calc_tonemapping_factors"};
            factors = tm::calc_tonemapping_factors(image, state.get_algorithm_data().tonemapping_context,
                                                   params.tonemapping.intensity,
                                                   params.tonemapping.global_brightness);
        }
        img::tonemapping_params reported = params.tonemapping;
        reported.factors = {factors.mean, factors.power, factors.scale, factors.offset};
        results.tonemapping = reported;
    } else {
        factors.intensity = params.tonemapping.intensity;
        factors.global_brightness = params.tonemapping.global_brightness;
        factors.init_internal_state(params.tonemapping.factors);
        // Power and scale both 0 select the defaults below. With just one of them 0, such as power
        // 0.5 and scale 0, nothing is replaced and the later test ends the step.
        if (factors.power == 0.f && factors.scale == 0.f) {
            factors.mean = 0.4f;
            factors.power = 0.5f;
            factors.scale = 1.f;
        }
    }
    if (factors.power == 0.f || factors.scale == 0.f)
        return;
    std::size_t const bytes = tm::get_scratch_space_size(image);
    auto const scratch = scratch_for(state, bytes);
    // A kernel that asks for 0 bytes still runs, with an empty span; an unmet request ends the
    // step.
    if (bytes != 0 && scratch.empty())
        return; // no room for the kernel's scratch: the step is skipped
    functions::apply_tonemapping(state, image, factors, scratch);
}

// Runs at most one pixel fix, then tonemapping, then brightness, contrast and gamma, all in place.
// The fixes are tried in the order smoothing, empia, q417. Smoothing acts on Y800 alone, and when
// it is set for another code the other two fixes are still passed over.
void apply_yXX_mono_inplace_params(transform_state& state, img::img_descriptor const& image,
                                   img::img_transform_params const& params, img::transform_param_results& results)
{
    scoped_section section{"apply_yXX_mono_inplace_params"};
    if (params.smooth_2x2) {
        if (image.fourcc == img::fourcc::Y800)
            functions::apply_2x2_smooth_y8(state, image);
    } else if (params.empia_fix) {
        scoped_section empia{"apply_empia_fix"};
        auto const wb = img_filter::empia_fix::calc_empia_wb_values(image, state.get_algorithm_data().empia_samples);
        // The mono pixels are presented under a Bayer code so that the white balance step can
        // apply its gains by position in the pattern. Just the code of the view changes; the gains
        // land in the image's own pixels.
        img::img_descriptor as_bayer = image;
        as_bayer.fourcc = image.fourcc == img::fourcc::Y800 ? img::fourcc::RGGB : img::fourcc::RG16;
        functions::apply_whitebalance(state, as_bayer, wb);
    } else if (params.q417_pixelfix) {
        std::size_t const bytes =
            img_filter::filter::q417_pixelfix::get_scratch_space_size(img::make_img_type(image.fourcc, image.dim));
        auto const scratch = scratch_for(state, bytes);
        // An empty piece skips the fix, whether memory ran out or the kernel asked for 0 bytes.
        if (!scratch.empty())
            functions::apply_q417_pixelfix(state, image, scratch);
    }
    apply_tonemapping(state, image, params, results);
    apply_img_mono_params(state, image, params);
}

// Adjusts image in place before converting it, so the caller must pass one that may be
// overwritten. Sharpening comes after the tone and colour steps and therefore works on adjusted
// pixels. The return value reflects sharpening and conversion; a skipped adjustment does not make
// it false.
bool transform_YUV8p_to_YUVXX_helper(transform_state& state, img::img_descriptor const& dst,
                                     img::img_descriptor const& image, img::img_transform_params const& params,
                                     img::transform_param_results& results)
{
    apply_tonemapping(state, image, params, results);
    apply_img_yuvp_params(state, image, params);
    apply_img_mono_params(state, image, params);
    return sharpen_and_convert(state, dst, image, params);
}

bool transform_by_to_out(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                         img::img_transform_params const& params)
{
    scoped_section section{"transform_by_to_out"};
    img_filter::transform::transform_params kernel_params;
    kernel_params.color_matrix_enable = params.color_matrix_enable;
    kernel_params.color_matrix = params.color_matrix;
    // Whole-number settings become fractions of 256: contrast 128 turns into 0.5 and brightness
    // -64 into -0.25.
    kernel_params.contrast = float(params.contrast) / 256.f;
    kernel_params.brightness = float(params.brightness) / 256.f;
    kernel_params.saturation = params.saturation;
    kernel_params.hue = params.hue;
    if (!functions::transform_by_matrix_to_dst(state, dst, src, kernel_params))
        return false;
    // The kernel parameters filled above carry no gamma, so it follows as a separate pass for
    // these two codes. For other destinations it is not applied here, and a caller that needs it
    // has to demosaic into one of these first.
    if (dst.fourcc == img::fourcc::YUGp || dst.fourcc == img::fourcc::YU8p)
        apply_gamma(state, dst, params);
    return true;
}

} // namespace img_pipe::impl::transform_helper
