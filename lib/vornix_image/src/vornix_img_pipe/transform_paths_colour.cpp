// Conversion paths of YUV and colour (BGR) sources.

#include "vornix_img_pipe/dispatch_functions.h"
#include "vornix_img_pipe/scope_profiler.h"
#include "vornix_img_pipe/transform_helpers.h"
#include "vornix_img_pipe/transform_paths.h"

namespace img_pipe::impl {
namespace {

using namespace transform_helper;
using scope_profiler::scoped_section;

// One conversion kernel does the work: no adjustment, no scratch.
template <binary_path_fn Path>
transform_info single_kernel_info() noexcept
{
    // A path returned this way must not take scratch, because the size declared here is 0. The
    // empty braces leave the parameter flags clear, so the path advertises no adjustment. Path is
    // a template argument, so each use is tied to one function at compile time.
    return {Path, nullptr, {}, 0};
}

// True only when every listed value is exactly at its no-effect setting, which is 0 for most of
// them but 1 for saturation and gamma. The comparison has no tolerance: a gamma of 1.001 alone is
// enough to send the image through the full adjustment path.
bool is_neutral_yuv(img::img_transform_params const& p) noexcept
{
    return p.brightness == 0 && p.contrast == 0 && p.sharpness == 0 && p.denoise == 0 && p.saturation == 1.f &&
           p.hue == 0.f && p.gamma == 1.f;
}

bool transform_yuv_to_yuv_via_yuv8p(transform_state& state, img::img_descriptor const& dst,
                                    img::img_descriptor const& src, img::img_transform_params const& params,
                                    img::transform_param_results&)
{
    scoped_section section{"transform_yuv_to_yuv_via_yuv8p"};
    // With nothing to adjust, the image is copied directly and no scratch is taken.
    if (is_neutral_yuv(params))
        return copy_image(dst, src);
    // The adjustments below work in place, so they run on a scratch image of the source's size and
    // leave src unmodified. The plane check comes first, so the kernel never runs on a failed
    // allocation.
    auto yuv = state.alloc_scratch_img_descr(img::fourcc::YU8p, src.dim);
    if (!has_planes(yuv) || !functions::transform_image(state, yuv, src))
        return false;
    // These three steps rewrite the same scratch image one after another, so each sees the result
    // of the one before. Sharpening and the final conversion come last and decide the return
    // value.
    apply_img_yuvp_params(state, yuv, params);
    apply_brightness_contrast(state, yuv, params);
    apply_gamma(state, yuv, params);
    return sharpen_and_convert(state, dst, yuv, params);
}

bool transform_yuv_to_bgr(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                          img::img_transform_params const&, img::transform_param_results&)
{
    scoped_section section{"transform_yuv_to_bgr"};
    // The source goes to the kernel through the view as_i420 returns. The parameters are unnamed
    // because this path applies none of them.
    return functions::transform_image(state, dst, as_i420(src));
}

bool transform_yuv_packed_to_yuv_planar(transform_state& state, img::img_descriptor const& dst,
                                        img::img_descriptor const& src, img::img_transform_params const&,
                                        img::transform_param_results&)
{
    scoped_section section{"transform_yuv_packed_to_yuv_planar"};
    // Here the destination is the side passed through as_i420, while the source is handed over as
    // it is.
    return functions::transform_image(state, as_i420(dst), src);
}

// Paths that are one conversion kernel, named after themselves in the profiler.
constexpr char transform_BGRXX_and_YUV_to_MONO8_name[] = "transform_BGRXX_and_YUV_to_MONO8";
constexpr char transform_BGRXX_to_ByXX_name[] = "transform_BGRXX_to_ByXX";
constexpr char transform_BGRXX_to_YuvXX_name[] = "transform_BGRXX_to_YuvXX";
constexpr char transform_BGRXX_to_BGRXX_name[] = "transform_BGRXX_to_BGRXX";

// Name has to be one of the arrays above, because a string literal cannot be a template argument.
// The instances run the same code and differ only in the section name they report.
template <char const* Name>
bool convert_by_kernel(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                       img::img_transform_params const&, img::transform_param_results&)
{
    scoped_section section{Name};
    return functions::transform_image(state, dst, src);
}

// No conversion kernel is involved: the pixels are copied, and the state and parameters are
// ignored.
bool transform_bgr_to_bgr(transform_state&, img::img_descriptor const& dst, img::img_descriptor const& src,
                          img::img_transform_params const&, img::transform_param_results&)
{
    scoped_section section{"transform_bgr_to_bgr"};
    return copy_image(dst, src);
}

} // namespace

transform_info transform_yuv_to_yuv_via_yuv8p_info(img::img_type const& dst, img::img_type const&)
{
    transform_info info{transform_yuv_to_yuv_via_yuv8p, nullptr, {}, 0};
    // Flags that are not set here stay false from the empty initialiser.
    info.param_flags[2] = info.param_flags[3] = info.param_flags[4] = true;
    std::uint64_t const yuv8p = 3 * pixels(dst); // one "YU8p" image, and a second one when sharpening
    // Both pieces are reserved whatever the parameters turn out to be, since only the image types
    // are known here. With 307200 pixels, each piece asks for 3 * 307200 = 921600 bytes.
    info.scratch_size = scratch_pieces({yuv8p, yuv8p});
    return info;
}

transform_info transform_yuv_packed_to_bgr_info(img::img_type const&, img::img_type const&)
{
    return single_kernel_info<transform_yuv_to_bgr>();
}

transform_info transform_yuv_packed_to_yuv_planar_info(img::img_type const&, img::img_type const&)
{
    return single_kernel_info<transform_yuv_packed_to_yuv_planar>();
}

transform_info transform_BGRXX_and_YUV_to_MONO8_info(img::img_type const&, img::img_type const&)
{
    return single_kernel_info<convert_by_kernel<transform_BGRXX_and_YUV_to_MONO8_name>>();
}

transform_info transform_bgr_to_bgr_info(img::img_type const&, img::img_type const&)
{
    return single_kernel_info<transform_bgr_to_bgr>();
}

transform_info transform_BGRXX_to_ByXX_info(img::img_type const&, img::img_type const&)
{
    return single_kernel_info<convert_by_kernel<transform_BGRXX_to_ByXX_name>>();
}

transform_info transform_BGRXX_to_YuvXX_info(img::img_type const&, img::img_type const&)
{
    return single_kernel_info<convert_by_kernel<transform_BGRXX_to_YuvXX_name>>();
}

transform_info transform_BGRXX_to_BGRXX_info(img::img_type const&, img::img_type const&)
{
    return single_kernel_info<convert_by_kernel<transform_BGRXX_to_BGRXX_name>>();
}

} // namespace img_pipe::impl
