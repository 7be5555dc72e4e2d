// Conversion paths of Bayer and PWL sources: 8-bit Bayer into colour and planar YUV, deeper Bayer
// brought to 8 or 16 bits first, raw copies and unpacking, Bayer into mono, and PWL decoding.

#include "vornix_img_filter/filter/float_limits.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping_params.h"
#include "vornix_img_lib/fourcc_groups.h"
#include "vornix_img_pipe/dispatch_functions.h"
#include "vornix_img_pipe/scope_profiler.h"
#include "vornix_img_pipe/transform_helpers.h"
#include "vornix_img_pipe/transform_paths.h"

namespace img_pipe::impl {

namespace transform_helper {

using scope_profiler::scoped_section;

// Tells whether a Bayer code belongs to one of the 10- or 12-bit groups, which
// transform_by10or12or16_to_bgra64 must expand to 16 bits first. The 8- and 16-bit codes answer
// false and are used as they are.
bool is_bayer_packed_trans_fcc(img::fourcc code) noexcept
{
    using namespace img::fourcc_groups;
    return contains(B10, code) || contains(B10p, code) || contains(B10P, code) || contains(B12, code) ||
           contains(B12p, code) || contains(B12P, code) || contains(B12D, code);
}

// Uses the pattern of the code as an index into B8, so the code must be a Bayer code and B8 must
// list its codes in the order of the pattern values. BG12 gives BA81, for example, and GB16 gives
// GBRG.
img::fourcc bayer8_of(img::fourcc code) noexcept
{
    return img::fourcc_groups::B8[std::size_t(img::by_transform::convert_bayer_fcc_to_pattern(code))];
}

img::fourcc bayer16_of(img::fourcc code) noexcept
{
    using enum img::fourcc;
    // The order must follow the numeric pattern values, since the pattern is the index. BA16 is
    // the 16-bit code of the GRBG pattern, so GRCp maps to it.
    constexpr std::array<img::fourcc, 4> by_pattern{BG16, GB16, BA16, RG16};
    return by_pattern[std::size_t(img::by_transform::convert_bayer_fcc_to_pattern(code))];
}

// Only the code of the copied descriptor changes. The planes still point at the same memory, so
// writing through the view writes the image, and the new code must have the same bytes per pixel
// for the layout to hold.
img::img_descriptor presented_as(img::img_descriptor const& image, img::fourcc code) noexcept
{
    img::img_descriptor view = image;
    view.fourcc = code;
    return view;
}

// Picks the mosaic the raw steps work on. Green averaging puts it into scratch; otherwise a step
// that writes gets writable_source, which copies a read-only source but hands back a writable one,
// so the caller's image is then changed in place. The result can lack planes, which the caller has
// to check.
img::img_descriptor raw_work_image(transform_state& state, img::img_descriptor const& src,
                                   img::img_transform_params const& params, bool writes)
{
    if (params.bayer_green_averaging) {
        auto const averaged = state.alloc_scratch_img_descr(src.fourcc, src.dim);
        if (has_planes(averaged) && apply_bayer_average_dispatch_impl(state, averaged, src))
            return averaged;
        // No averaging kernel for these images: go on as without averaging.
    }
    // With no writing step the source itself is handed on and the copy is saved.
    return writes ? writable_source(state, src) : src;
}

// Carries over just the settings the edge demosaic takes. Saturation, hue, brightness and contrast
// stay neutral because the caller picks this route only when they are, and white balance stays off
// because it was already applied to the mosaic.
img_filter::transform::transform_params edge_demosaic_params(img::img_transform_params const& params) noexcept
{
    img_filter::transform::transform_params p;
    p.empia_fix = params.empia_fix;
    p.color_matrix_enable = params.color_matrix_enable;
    p.color_matrix = params.color_matrix;
    return p;
}

namespace {

bool is_colour_adjustment(img::img_transform_params const& p) noexcept
{
    // Neutral means exactly these values, so a saturation of 1.01 already selects the matrix
    // demosaic.
    return p.saturation != 1.f || p.hue != 0.f || p.brightness != 0 || p.contrast != 0;
}

bool is_luma_step(img::img_transform_params const& p) noexcept { return is_sharpening(p) || p.gamma != 1.f; }

} // namespace

// Common last stage of the 8-bit, reduced and PWL routes: raw steps on the mosaic, then one
// demosaic, then luma steps if asked for. The two flags say which raw steps the caller has already
// done, so that they are not applied a second time.
bool transform_bayer8_to_bgr_helper(transform_state& state, img::img_descriptor const& dst,
                                    img::img_descriptor const& src, img::img_transform_params const& params,
                                    img::transform_param_results& results, bool wb_done, bool tonemapping_done)
{
    scoped_section section{"transform_bayer8_to_bgr_helper"};
    // A YV12 destination turns into an I420 view with its chroma planes exchanged, so the I420
    // test below covers both formats.
    auto const out = as_i420(dst);
    // The edge demosaic takes neither colour adjustments nor a planar or luma-processed output, so
    // any of these selects the matrix demosaic, as does an explicit request.
    bool const matrix = is_colour_adjustment(params) || out.fourcc == img::fourcc::I420 || is_luma_step(params) ||
                        params.use_matrix_demosaic;
    // A default record has white balance disabled, which makes the later apply_wb do nothing when
    // the gains are already in the mosaic.
    auto const wb = wb_done ? img::whitebalance_params{} : normalize_wb_from_params(params);
    bool const tonemap = params.tonemapping.enable && !tonemapping_done;
    auto const work = raw_work_image(state, src, params, wb.enabled || tonemap);
    // Without a buffer to work on, the path ends before the destination is touched.
    if (!has_planes(work))
        return false;
    // Gains and tonemapping belong before the demosaic: the gains are per Bayer position, which is
    // lost once the colours are interpolated.
    apply_wb(state, work, wb);
    if (tonemap)
        apply_tonemapping(state, work, params, results);
    if (!matrix)
        return functions::transform_by_edge_to_dst(state, out, work, edge_demosaic_params(params));
    if (!is_luma_step(params))
        return transform_by_to_out(state, out, work, params);
    // Gamma and sharpening work on the luma of a "YU8p" image.
    auto const yuv = state.alloc_scratch_img_descr(img::fourcc::YU8p, out.dim);
    // The destination is written in the last step, after both the scratch image and its demosaic
    // have succeeded.
    return has_planes(yuv) && transform_by_to_out(state, yuv, work, params) &&
           sharpen_and_convert(state, out, yuv, params);
}

bool transform_bayer8_to_bgr(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                             img::img_transform_params const& params, img::transform_param_results& results)
{
    // Nothing has been applied to the source yet, so both raw steps are left to the helper.
    return transform_bayer8_to_bgr_helper(state, dst, src, params, results, false, false);
}

// Demosaics a 16-bit mosaic straight into the destination, or through YUGp when gamma or
// sharpening is set. With packed input, averaging and sharpening, the data goes: unpacked into
// buffer 0, averaged into 1, YUGp into 0, sharpened into 1, then converted into the destination.
bool transform_by10or12or16_to_bgra64(transform_state& state, img::img_descriptor const& dst,
                                      img::img_descriptor const& src, img::img_transform_params const& params,
                                      img::transform_param_results& results)
{
    scoped_section section{"transform_by10or12or16_to_bgra64"};
    // Two buffers of a "YUGp" image of the source's size: the 16-bit mosaic (unpacked, averaged
    // or copied) and the YUV intermediate take turns in them.
    std::array<void*, 2> const buffers{state.alloc_scratch_ptr(img::fourcc::YUGp, src.dim),
                                       state.alloc_scratch_ptr(img::fourcc::YUGp, src.dim)};
    // Both buffers are demanded up front, even for a direct 16-bit conversion that will use
    // neither.
    if (buffers[0] == nullptr || buffers[1] == nullptr)
        return false;
    // Lays an image of any code and size over the start of one buffer. Nothing checks the fit
    // here, so the view must stay within a YUGp image of the source's size.
    auto over = [&](std::size_t buffer, img::fourcc code, img::dim size) {
        return img::make_img_desc_from_linear_memory(img::make_img_type(code, size), buffers[buffer]);
    };
    auto const wb = normalize_wb_from_params(params);
    // Starts as an alias of the source; each step below that moves the mosaic into a buffer must
    // update work and work_buffer together.
    img::img_descriptor work = src;
    std::size_t work_buffer = 2; // none
    bool averaged = false;
    if (is_bayer_packed_trans_fcc(src.fourcc)) {
        work = over(0, bayer16_of(src.fourcc), src.dim);
        work_buffer = 0;
        // The matrix demosaic runs on 16-bit data here, so without an unpacking kernel there is
        // nothing to go on with.
        if (!functions::transform_image(state, work, src))
            return false;
        if (params.bayer_green_averaging) {
            auto const avg = over(1, work.fourcc, work.dim);
            // If averaging is refused, work still names the unpacked mosaic in buffer 0.
            if (apply_bayer_average_dispatch_impl(state, avg, work))
                work = avg, work_buffer = 1;
        }
    } else {
        if (params.bayer_green_averaging) {
            auto const avg = over(0, src.fourcc, src.dim);
            // Remembered because an averaged mosaic already lies in scratch and needs no copy,
            // while a refused one leaves buffer 0 free for it.
            averaged = apply_bayer_average_dispatch_impl(state, avg, src);
            if (averaged)
                work = avg, work_buffer = 0;
        }
        // The steps below may write to work, so a read-only source is copied, whether or not white
        // balance or tonemapping is on.
        if (!averaged && (src.flags & img::img_descriptor::read_only) != 0) {
            work = over(0, src.fourcc, src.dim);
            work_buffer = 0;
            if (!copy_image(work, src))
                return false;
        }
    }
    // Both steps write to work. For a writable 16-bit source that was not averaged, this is the
    // caller's own image.
    apply_wb(state, work, wb);
    apply_tonemapping(state, work, params, results);
    if (!is_luma_step(params))
        return transform_by_to_out(state, dst, work, params);
    // The "YUGp" image over the buffer that does not hold the mosaic, sharpened into the other.
    std::size_t const yuv_buffer = work_buffer == 0 ? 1 : 0;
    // A mosaic in buffer 0 sends YUGp to buffer 1; one in buffer 1, or still in the source
    // (work_buffer 2), sends it to buffer 0. Once YUGp is filled the mosaic is no longer needed,
    // so its buffer can take the sharpened image.
    auto const yuv = over(yuv_buffer, img::fourcc::YUGp, dst.dim);
    return transform_by_to_out(state, yuv, work, params) &&
           sharpen_and_convert(state, dst, yuv, over(1 - yuv_buffer, img::fourcc::YUGp, dst.dim), params);
}

} // namespace transform_helper

namespace {

using namespace transform_helper;
using scope_profiler::scoped_section;

// Reduces the mosaic to 8 bits in scratch and leaves the rest to the 8-bit helper. The source is
// only read, so its read_only flag does not matter here.
bool transform_by10or12or16_to_bgra32(transform_state& state, img::img_descriptor const& dst,
                                      img::img_descriptor const& src, img::img_transform_params const& params,
                                      img::transform_param_results& results)
{
    scoped_section section{"transform_by10or12or16_to_bgra32"};
    auto const bayer8 = state.alloc_scratch_img_descr(bayer8_of(src.fourcc), src.dim);
    if (!has_planes(bayer8))
        return false;
    // Tells the helper whether the reduction already applied the gains. It stays false when no
    // kernel does both at once, and the helper then applies them to the 8-bit mosaic.
    bool wb_done = false;
    if (params.whitebalance.enabled) {
        // The reduction with white balance in one pass, where a kernel set offers it.
        img_filter::transform::transform_params reduce;
        reduce.whitebalance = normalize_wb_from_params(params);
        wb_done = functions::transform_image(state, bayer8, src, reduce);
    }
    // The plain reduction runs when white balance is off or the combined pass was refused.
    if (!wb_done && !functions::transform_image(state, bayer8, src))
        return false;
    return transform_bayer8_to_bgr_helper(state, dst, bayer8, params, results, wb_done, false);
}

// The mosaic as it is, or green-averaged, into a view of the destination under the source's code.
bool raw_copy(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
              img::img_transform_params const& params)
{
    // A raw destination code names no Bayer pattern. Under the source's code the same memory has
    // one, which the gains need.
    auto const work = presented_as(dst, src.fourcc);
    bool const averaged = params.bayer_green_averaging && apply_bayer_average_dispatch_impl(state, work, src);
    if (!averaged && !copy_image(work, src))
        return false;
    // Runs last and on the destination, so the source keeps its values.
    apply_wb(state, work, params);
    return true;
}

bool transform_by8_to_raw8(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                           img::img_transform_params const& params, img::transform_param_results&)
{
    scoped_section section{"transform_by8_to_raw8"};
    return raw_copy(state, dst, src, params);
}

// Same work as the 8-bit path, since raw_copy takes the sample size from the descriptors; the
// section name is what differs.
bool transform_by16_to_raw16(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                             img::img_transform_params const& params, img::transform_param_results&)
{
    scoped_section section{"transform_by16_to_raw16"};
    return raw_copy(state, dst, src, params);
}

// One kernel changes the depth straight into the destination, and the gains follow there. Green
// averaging is not read on this path.
bool transform_fcc10or12_to_fcc8or16(transform_state& state, img::img_descriptor const& dst,
                                     img::img_descriptor const& src, img::img_transform_params const& params,
                                     img::transform_param_results&)
{
    scoped_section section{"transform_fcc10or12_to_fcc8or16"};
    if (!functions::transform_image(state, dst, src))
        return false;
    apply_wb(state, dst, params);
    return true;
}

// Unpacks to 16 bits under the source's pattern. Averaging reads one image and writes another, so
// with it the unpacked mosaic goes to scratch first; without it unpacked is the destination view
// itself, the data pointers match and the delivery step is skipped.
bool transform_by1x_to_raw16(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                             img::img_transform_params const& params, img::transform_param_results&)
{
    scoped_section section{"transform_by1x_to_raw16"};
    auto const work = presented_as(dst, bayer16_of(src.fourcc));
    auto const unpacked = params.bayer_green_averaging ? state.alloc_scratch_img_descr(work.fourcc, src.dim) : work;
    if (!has_planes(unpacked) || !functions::transform_image(state, unpacked, src))
        return false;
    // Without an averaging kernel the unpacked mosaic is delivered as it is.
    if (unpacked.planes[0].data != work.planes[0].data && !apply_bayer_average_dispatch_impl(state, work, unpacked) &&
        !copy_image(work, unpacked))
        return false;
    // Applied after the mosaic has reached the destination by any of the ways above.
    apply_wb(state, work, params);
    return true;
}

// An 8-bit Bayer image edge-demosaiced with neutral parameters into a scratch "BGR3" image and
// converted into the mono destination.
bool bayer8_to_mono_via_bgr(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& bayer8)
{
    // Mono is reached through colour, so a full BGR3 image of 3 bytes per pixel is needed in
    // scratch.
    auto const bgr = state.alloc_scratch_img_descr(img::fourcc::BGR3, bayer8.dim);
    return has_planes(bgr) && functions::transform_by_edge_to_dst(state, bgr, bayer8, {}) &&
           functions::transform_image(state, dst, bgr);
}

// The adjustment parameters are unnamed because none is applied, in line with the empty flags of
// its info function.
bool transform_Bayer8_to_MONO8(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                               img::img_transform_params const&, img::transform_param_results&)
{
    scoped_section section{"transform_Bayer8_to_MONO8"};
    return bayer8_to_mono_via_bgr(state, dst, src);
}

bool transform_BayerXX_to_MONO8(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                                img::img_transform_params const&, img::transform_param_results&)
{
    scoped_section section{"transform_BayerXX_to_MONO8"};
    // Holds the reduced mosaic while the BGR3 image is built from it, so both buffers are in use
    // at once.
    auto const bayer8 = state.alloc_scratch_img_descr(bayer8_of(src.fourcc), src.dim);
    return has_planes(bayer8) && functions::transform_image(state, bayer8, src) &&
           bayer8_to_mono_via_bgr(state, dst, bayer8);
}

img_filter::transform::transform_params with_whitebalance(img::whitebalance_params const& wb) noexcept
{
    img_filter::transform::transform_params p;
    p.whitebalance = wb;
    return p;
}

// A single decoding kernel that also applies the gains. The PWL gain is not read on this path.
bool transform_pwl_to_float_image(transform_state& state, img::img_descriptor const& dst,
                                  img::img_descriptor const& src, img::img_transform_params const& params,
                                  img::transform_param_results&)
{
    scoped_section section{"transform_pwl_to_float_image"};
    return functions::transform_image(state, dst, src, with_whitebalance(normalize_wb_from_params(params)));
}

// Decodes into an 8-bit RGGB mosaic and finishes like 8-bit Bayer. With tonemapping the data
// passes through a float mosaic first; without it, a lookup map carries the gain and the white
// balance.
bool transform_pwl_bayer_to_x(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                              img::img_transform_params const& params, img::transform_param_results& results)
{
    scoped_section section{"transform_pwl_bayer_to_x"};
    auto const wb = normalize_wb_from_params(params);
    // The gain is held between 0 and 120, so -3 is used as 0.
    float const gain_db = img_filter::filter::clamp_or(params.pwl_gain_db, 0.f, 120.f, 0.f);
    auto const bayer = state.alloc_scratch_img_descr(img::fourcc::RGGB, src.dim);
    if (!has_planes(bayer))
        return false;
    if (params.tonemapping.enable) {
        // Tonemapped in float; the PWL gain does not apply on this route.
        auto const linear = state.alloc_scratch_img_descr(img::fourcc::RGf0, src.dim);
        if (!has_planes(linear) || !functions::transform_image(state, linear, src, with_whitebalance(wb)))
            return false;
        apply_tonemapping(state, linear, params, results);
        // The record passes a gain of 0 instead of gain_db.
        if (!functions::transform_pwl_fccfloat_to_fcc8(state, bayer, linear, {0.f}))
            return false;
    } else {
        auto decode = with_whitebalance(wb);
        // The map belongs to the state and is rebuilt or reused there for this gain and these
        // gains of white balance; decode merely borrows it for the call below.
        decode.pwl_map = &state.update_pwl12_to_fcc8_wb_map_data({gain_db}, wb);
        if (!functions::transform_image(state, bayer, src, decode))
            return false;
    }
    // The gains went in during decoding, and tonemapping, if enabled, ran on the float mosaic.
    // Passing false for either would apply it again to the 8-bit data.
    return transform_bayer8_to_bgr_helper(state, dst, bayer, params, results, true, true);
}

std::uint64_t tonemapping_bytes(img::img_type const& t) noexcept
{
    return img_filter::filter::tonemapping::get_scratch_space_size(t);
}

std::uint64_t buffer_bytes(img::img_type const& t) noexcept { return calc_scratch_image_size(t.fourcc, t.dim); }

transform_info adjusting_info(binary_path_fn path, std::uint64_t scratch) noexcept
{
    transform_info info{path, nullptr, {}, scratch};
    // Groups 0 to 6 are shared by the full colour paths. Groups above 6 stay off here and are set
    // by the info function that needs them.
    for (std::size_t i = 0; i <= 6; ++i)
        info.param_flags[i] = true;
    return info;
}

transform_info raw_info(binary_path_fn path, std::uint64_t scratch) noexcept
{
    transform_info info{path, nullptr, {}, scratch};
    // Raw outputs are not demosaiced, so of the adjustment groups just this one applies.
    info.param_flags[1] = true;
    return info;
}

} // namespace

transform_info transform_by8_to_bgr_info(img::img_type const& dst, img::img_type const& src)
{
    std::uint64_t const wh = pixels(dst);
    // The pieces are the mosaic copy, the tonemapping space and two YU8p images for gamma and
    // sharpening. BA81 to BGR3 at 64 x 64 needs 4096 + 384 + 12288 + 12288 = 29056 bytes.
    return adjusting_info(transform_bayer8_to_bgr,
                          scratch_pieces({buffer_bytes(src), tonemapping_bytes(dst), 3 * wh, 3 * wh}));
}

transform_info transform_by10or12or16_to_bgra64_info(img::img_type const& dst, img::img_type const&)
{
    // Sized from the destination, while the path allocates by the source's size. A source larger
    // than the destination can therefore run out of scratch, and the path then returns false.
    std::uint64_t const wh = pixels(dst);
    return adjusting_info(transform_helper::transform_by10or12or16_to_bgra64,
                          scratch_pieces({6 * wh, 6 * wh, tonemapping_bytes(dst)}));
}

transform_info transform_by10or12or16_to_bgra32_info(img::img_type const& dst, img::img_type const& src)
{
    std::uint64_t const wh = pixels(dst);
    // The first piece is the reduced 8-bit mosaic, the second leaves room for a source-sized
    // image.
    return adjusting_info(transform_by10or12or16_to_bgra32,
                          scratch_pieces({wh, buffer_bytes(src), tonemapping_bytes(dst), 3 * wh, 3 * wh}));
}

transform_info transform_pwl_bayer_to_x_info(img::img_type const& dst, img::img_type const& src)
{
    std::uint64_t const wh = pixels(dst);
    // The first two pieces are the RGGB mosaic and the float mosaic at 4 bytes per pixel, which is
    // used with tonemapping only.
    auto info = adjusting_info(transform_pwl_bayer_to_x, scratch_pieces({wh, 4 * wh, tonemapping_bytes(dst),
                                                                         buffer_bytes(src), 3 * wh, 3 * wh}));
    // This path reads the PWL gain in addition to the common groups.
    info.param_flags[9] = true;
    return info;
}

transform_info transform_fcc10or12_to_fcc8or16_info(img::img_type const&, img::img_type const&)
{
    return raw_info(transform_fcc10or12_to_fcc8or16, 0);
}

transform_info transform_by8_to_raw8_info(img::img_type const&, img::img_type const&)
{
    return raw_info(transform_by8_to_raw8, 0);
}

transform_info transform_by16_to_raw16_info(img::img_type const&, img::img_type const&)
{
    return raw_info(transform_by16_to_raw16, 0);
}

transform_info transform_pwl_bayer_to_float_image_info(img::img_type const&, img::img_type const&)
{
    return raw_info(transform_pwl_to_float_image, 0);
}

transform_info transform_by1x_to_raw16_info(img::img_type const& dst, img::img_type const&)
{
    // The buffer is used with green averaging alone, but the types cannot tell, so it is counted
    // in each case.
    return raw_info(transform_by1x_to_raw16, scratch_pieces({buffer_bytes(dst)}));
}

transform_info transform_Bayer8_to_MONO8_info(img::img_type const& dst, img::img_type const&)
{
    return {transform_Bayer8_to_MONO8, nullptr, {}, scratch_pieces({3 * pixels(dst)})};
}

transform_info transform_BayerXX_to_MONO8_info(img::img_type const& dst, img::img_type const&)
{
    // One byte per pixel for the reduced mosaic and three for BGR3. At 50000 x 50000 this is
    // 10,000,000,000 bytes, which is why the sum is kept in 64 bits.
    return {transform_BayerXX_to_MONO8, nullptr, {}, scratch_pieces({pixels(dst), 3 * pixels(dst)})};
}

} // namespace img_pipe::impl
