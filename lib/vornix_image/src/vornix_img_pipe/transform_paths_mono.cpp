// Conversion paths of mono sources.

#include "vornix_img_filter/filter/pixelfix/pixelfix_params.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping_params.h"
#include "vornix_img_pipe/dispatch_functions.h"
#include "vornix_img_pipe/scope_profiler.h"
#include "vornix_img_pipe/transform_helpers.h"
#include "vornix_img_pipe/transform_paths.h"

#include <algorithm>

namespace img_pipe::impl {
namespace {

using namespace transform_helper;
using scope_profiler::scoped_section;

// The source with the mono adjustments applied: the source itself, or its scratch copy when it is
// read-only (a view without planes when the copy does not fit).
img::img_descriptor mono_adjusted_source(transform_state& state, img::img_descriptor const& src,
                                         img::img_transform_params const& params, img::transform_param_results& results)
{
    // Without adjustments the source is returned untouched, which avoids a scratch copy even when
    // it is read-only.
    if (!is_any_mono_adjustment(params))
        return src;
    // A writable source is adjusted in place, so the caller's own pixels change. Only a read-only
    // one is copied to scratch first.
    auto const work = writable_source(state, src);
    if (has_planes(work))
        apply_yXX_mono_inplace_params(state, work, params, results);
    // The view may have no planes, so callers have to test has_planes before using it.
    return work;
}

bool transform_Mono8or16_to_Mono8or16(transform_state& state, img::img_descriptor const& dst,
                                      img::img_descriptor const& src, img::img_transform_params const& params,
                                      img::transform_param_results& results)
{
    scoped_section section{"transform_Mono8or16_to_Mono8or16"};
    // Without sharpening no intermediate image is needed: the source is copied to dst and the
    // adjustments run there in place, leaving src unchanged.
    if (!is_sharpening(params)) {
        if (!copy_image(dst, src))
            return false;
        apply_yXX_mono_inplace_params(state, dst, params, results);
        return true;
    }
    // Sharpening reads one image and writes another, so the adjustments must already be in the
    // image it reads. dst is written only by the last step.
    auto const work = mono_adjusted_source(state, src, params, results);
    return has_planes(work) && apply_sharpness_denoise(state, dst, work, params);
}

// Mono adjustments and sharpening on a "Y800" source, then one conversion into `dst`.
bool mono8_adjusted_into(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                         img::img_transform_params const& params, img::transform_param_results& results)
{
    // The order matters: adjustments first, on mono data, then sharpening and conversion. If no
    // writable copy could be had, the function returns false before touching dst.
    auto const work = mono_adjusted_source(state, src, params, results);
    return has_planes(work) && sharpen_and_convert(state, dst, work, params);
}

// A scratch "Y800" image converted from a deeper mono source; a view without planes when either
// the scratch block or the kernel fails.
img::img_descriptor to_mono8(transform_state& state, img::img_descriptor const& src)
{
    auto y8 = state.alloc_scratch_img_descr(img::fourcc::Y800, src.dim);
    // Clearing the planes folds a kernel failure into the same signal as a failed allocation, so
    // callers need only one has_planes check.
    if (!has_planes(y8) || !functions::transform_image(state, y8, src))
        y8.planes = {};
    return y8;
}

bool transform_MonoXX_to_Mono8or16(transform_state& state, img::img_descriptor const& dst,
                                   img::img_descriptor const& src, img::img_transform_params const& params,
                                   img::transform_param_results& results)
{
    scoped_section section{"transform_MonoXX_to_Mono8or16"};
    bool const sharpen = is_sharpening(params);
    // Without sharpening the conversion writes straight into dst. With it, the conversion goes to
    // a scratch image of dst's format and size, which sharpening then reads to produce dst.
    auto const work = sharpen ? state.alloc_scratch_img_descr(dst.fourcc, dst.dim) : dst;
    if (!has_planes(work) || !functions::transform_image(state, work, src))
        return false;
    apply_yXX_mono_inplace_params(state, work, params, results);
    // When not sharpening, work is dst itself and is already finished, so success is returned
    // without a further step.
    return !sharpen || apply_sharpness_denoise(state, dst, work, params);
}

bool transform_MonoXX_to_BGRA32(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                                img::img_transform_params const& params, img::transform_param_results& results)
{
    scoped_section section{"transform_MonoXX_to_BGRA32"};
    // A Y800 source is already in the form the shared path expects. Any other source is first
    // converted to a scratch Y800 image, so its adjustments act on the converted pixels and not on
    // the original depth.
    if (src.fourcc == img::fourcc::Y800)
        return transform_helper::transform_MONO8_to_BGRx(state, dst, src, params, results);
    auto const y8 = to_mono8(state, src);
    return has_planes(y8) && transform_helper::transform_MONO8_to_BGRx(state, dst, y8, params, results);
}

// Scratch demand of the pixel fix for one image type. Like the tonemapping size below, it is
// queried with the destination type by the info functions.
std::uint64_t pixelfix_bytes(img::img_type const& t) noexcept
{
    return img_filter::filter::q417_pixelfix::get_scratch_space_size(t);
}

std::uint64_t tonemapping_bytes(img::img_type const& t) noexcept
{
    return img_filter::filter::tonemapping::get_scratch_space_size(t);
}

// Common description of the mono paths, which all advertise the same four parameter flags and
// differ only in function and scratch size. The size must cover every scratch piece the path can
// take in one run, because it is fixed before the parameters are known.
transform_info mono_info(binary_path_fn path, std::uint64_t scratch) noexcept
{
    transform_info info{path, nullptr, {}, scratch};
    info.param_flags[3] = info.param_flags[4] = info.param_flags[5] = info.param_flags[6] = true;
    return info;
}

// The mono fix (or tonemapping) piece, or a piece of one mono image, whichever is larger, then
// `images` pieces of one mono image.
std::uint64_t fix_and_images(img::img_type const& dst, std::uint64_t images) noexcept
{
    std::uint64_t const wh = pixels(dst);
    // With 307200 pixels, a pixel fix of 50000 bytes and tonemapping of 200000, the first piece
    // asks for 307200 bytes, since the image is the largest of the three. Each further image is
    // rounded on its own before multiplying, because each is a separate piece.
    return scratch_pieces({std::max({pixelfix_bytes(dst), tonemapping_bytes(dst), wh})}) +
           images * round_scratch_piece(wh);
}

} // namespace

namespace transform_helper {

// Relies on src being mono data that sharpen_and_convert can turn into dst's format.
// transform_MonoXX_to_BGRA32 also ends here, after its own conversion to Y800.
bool transform_MONO8_to_BGRx(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                             img::img_transform_params const& params, img::transform_param_results& results)
{
    scoped_section section{"transform_MONO8_to_BGRx"};
    return mono8_adjusted_into(state, dst, src, params, results);
}

bool transform_MONO8_to_YUV411_planar(transform_state& state, img::img_descriptor const& dst,
                                      img::img_descriptor const& src, img::img_transform_params const& params,
                                      img::transform_param_results& results)
{
    scoped_section section{"transform_MONO8_to_YUV411_planar"};
    // Differs from the BGRx variant only in the section name and in passing the destination
    // through as_i420.
    return mono8_adjusted_into(state, as_i420(dst), src, params, results);
}

bool transform_MONOXX_to_YUV411_planar(transform_state& state, img::img_descriptor const& dst,
                                       img::img_descriptor const& src, img::img_transform_params const& params,
                                       img::transform_param_results& results)
{
    scoped_section section{"transform_MONOXX_to_YUV411_planar"};
    // The deeper source is reduced to Y800 first, and the 8-bit path then does the rest. That path
    // opens its own profiler section, which nests inside this one.
    auto const y8 = to_mono8(state, src);
    return has_planes(y8) && transform_MONO8_to_YUV411_planar(state, dst, y8, params, results);
}

} // namespace transform_helper

transform_info transform_Mono8or16_to_Mono8or16_info(img::img_type const& dst, img::img_type const& src)
{
    // One piece is shared by pixel fix and tonemapping, sized for the larger. The other holds a
    // copy of the source, so it is measured with the source's format and size; it is needed when
    // sharpening adjusts a read-only source.
    return mono_info(transform_Mono8or16_to_Mono8or16,
                     scratch_pieces({std::max(pixelfix_bytes(dst), tonemapping_bytes(dst)),
                                     calc_scratch_image_size(src.fourcc, src.dim)}));
}

transform_info transform_MONO8_to_BGRx_info(img::img_type const& dst, img::img_type const&)
{
    return mono_info(transform_helper::transform_MONO8_to_BGRx, fix_and_images(dst, 2));
}

transform_info transform_MonoXX_to_Mono8or16_info(img::img_type const& dst, img::img_type const&)
{
    // Here pixel fix and tonemapping get a piece each instead of sharing one. The third piece is
    // the intermediate image used when sharpening, so it is measured with the destination's
    // format.
    return mono_info(transform_MonoXX_to_Mono8or16,
                     scratch_pieces({pixelfix_bytes(dst), tonemapping_bytes(dst),
                                     calc_scratch_image_size(dst.fourcc, dst.dim)}));
}

transform_info transform_MonoXX_to_BGRA32_info(img::img_type const& dst, img::img_type const&)
{
    // One image more than the MONO8 path reserves, for the Y800 image that to_mono8 allocates
    // before that path starts.
    return mono_info(transform_MonoXX_to_BGRA32, fix_and_images(dst, 3));
}

transform_info transform_MONO8_to_YUV411_planar_info(img::img_type const& dst, img::img_type const&)
{
    return mono_info(transform_helper::transform_MONO8_to_YUV411_planar, fix_and_images(dst, 2));
}

transform_info transform_MONOXX_to_YUV411_planar_info(img::img_type const& dst, img::img_type const&)
{
    // Three images for the same reason as in the BGRA32 case: the Y800 conversion comes on top of
    // the two the 8-bit path reserves.
    return mono_info(transform_helper::transform_MONOXX_to_YUV411_planar, fix_and_images(dst, 3));
}

} // namespace img_pipe::impl
