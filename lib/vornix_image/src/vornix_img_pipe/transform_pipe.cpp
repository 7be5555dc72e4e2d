/*
 * Picks image conversions from two constant tables whose rows tie groups of source and destination
 * codes to an info function, and runs them through the caller's transform_state. A lookup walks a
 * table from the top and calls the info function of the first row that fits. The transform_pipe
 * overloads ask the state for a path with transform_enter, run it if they get one, and close with
 * transform_exit either way. The setup functions reset that same state before a path is selected.
 * The support and listing queries need no state: they work from the tables alone, so a new row
 * also shows up in their answers.
 */
#include "vornix_img_pipe/transform_pipe.h"

#include "vornix_img_lib/fourcc_groups.h"
#include "vornix_img_lib/image_copy.h"
#include "vornix_img_pipe/scope_profiler.h"
#include "vornix_img_pipe/transform_paths.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace img_pipe {
namespace impl {
namespace {

using namespace img::fourcc_groups;
using enum img::fourcc;

// The array starts zeroed, so places past the given codes stay 0 and mark the end of the list:
// codes<7>({Y800, Y16}) gives two codes and five zeros. In the constexpr tables, passing more than
// N codes fails to compile, because the write past the end is not a constant expression.
template <std::size_t N>
constexpr std::array<img::fourcc, N> codes(std::initializer_list<img::fourcc> list)
{
    std::array<img::fourcc, N> out{};
    std::size_t i = 0;
    for (auto code : list)
        out[i++] = code;
    return out;
}

// Widens a ready-made group to the row's fixed size, again padding with zeros. A group with more
// than N entries stops at the assertion, so it cannot be cut short silently.
template <std::size_t N, std::size_t M>
constexpr std::array<img::fourcc, N> codes(std::array<img::fourcc, M> const& group)
{
    static_assert(M <= N);
    std::array<img::fourcc, N> out{};
    for (std::size_t i = 0; i < M; ++i)
        out[i] = group[i];
    return out;
}

// The default of 0 keeps ordinary rows short; just the rows that must stay out of the listings
// pass a fourth argument.
constexpr transform_path_desc row(std::array<img::fourcc, 7> src, std::array<img::fourcc, 4> dst, binary_info_fn info,
                                  std::uint64_t identity_only = 0)
{
    return {src, dst, info, identity_only};
}

// The widths 7 and 4 must match src_fccs and dst_fccs in transform_path_desc. A row that needs
// more codes has to be split in two or the array in the header widened.
constexpr auto S = [](auto... c) { return codes<7>({c...}); };
constexpr auto D = [](auto... c) { return codes<4>({c...}); };
template <std::size_t M>
constexpr auto SG(std::array<img::fourcc, M> const& g)
{
    return codes<7>(g);
}
// Destination lists hold at most four codes, so a group used here must fit in four even if it
// would fit as a source.
template <std::size_t M>
constexpr auto DG(std::array<img::fourcc, M> const& g)
{
    return codes<4>(g);
}

// Row order matters twice: the first row that fits a pair decides, and the listing queries report
// codes in this order. For Y16 to Y800 the first two rows accept the source but not the
// destination, so the third supplies transform_MonoXX_to_Mono8or16_info. The count 101 must be
// raised with each added row; a count that is too high would leave empty rows at the end, which
// match nothing. The two rows ending in 1 can still be fetched but are skipped by the listings.
constexpr std::array<transform_path_desc, 101> transform_path_desc_list{{
    // Mono sources.
    row(S(Y16), D(Y16), transform_Mono8or16_to_Mono8or16_info),
    row(S(Y16), D(BGR4), transform_MonoXX_to_BGRA32_info),
    row(S(Y16), D(Y800), transform_MonoXX_to_Mono8or16_info),
    row(S(Y16), D(I420, YV12), transform_MONOXX_to_YUV411_planar_info),
    row(S(Y800), D(Y800), transform_Mono8or16_to_Mono8or16_info),
    row(S(Y800), D(BGR3, BGR4), transform_MONO8_to_BGRx_info),
    row(S(Y800), D(I420, YV12), transform_MONO8_to_YUV411_planar_info),
    row(SG(M10), D(Y16, Y800), transform_MonoXX_to_Mono8or16_info),
    row(SG(M12), D(Y16, Y800), transform_MonoXX_to_Mono8or16_info),
    row(SG(M10), D(BGR4), transform_MonoXX_to_BGRA32_info),
    row(SG(M12), D(BGR4), transform_MonoXX_to_BGRA32_info),
    row(SG(M10), D(I420, YV12), transform_MONOXX_to_YUV411_planar_info),
    row(SG(M12), D(I420, YV12), transform_MONOXX_to_YUV411_planar_info),
    // Bayer sources.
    row(SG(B8), D(BGR4, BGR3), transform_by8_to_bgr_info),
    row(SG(B10), D(RGB6), transform_by10or12or16_to_bgra64_info),
    row(SG(B10p), D(RGB6), transform_by10or12or16_to_bgra64_info),
    row(SG(B10P), D(RGB6), transform_by10or12or16_to_bgra64_info),
    row(SG(B12), D(RGB6), transform_by10or12or16_to_bgra64_info),
    row(SG(B12p), D(RGB6), transform_by10or12or16_to_bgra64_info),
    row(SG(B12P), D(RGB6), transform_by10or12or16_to_bgra64_info),
    row(SG(B12D), D(RGB6), transform_by10or12or16_to_bgra64_info),
    row(SG(B16), D(RGB6), transform_by10or12or16_to_bgra64_info),
    row(SG(B10), D(BGR4, BGR3), transform_by10or12or16_to_bgra32_info),
    row(SG(B10p), D(BGR4, BGR3), transform_by10or12or16_to_bgra32_info),
    row(SG(B10P), D(BGR4, BGR3), transform_by10or12or16_to_bgra32_info),
    row(SG(B12p), D(BGR4, BGR3), transform_by10or12or16_to_bgra32_info),
    row(SG(B12P), D(BGR4, BGR3), transform_by10or12or16_to_bgra32_info),
    row(SG(B12D), D(BGR4, BGR3), transform_by10or12or16_to_bgra32_info),
    row(SG(B12), D(BGR4, BGR3), transform_by10or12or16_to_bgra32_info),
    row(SG(B16), D(BGR4, BGR3), transform_by10or12or16_to_bgra32_info),
    row(SG(B8), D(I420, YV12), transform_by8_to_bgr_info),
    row(SG(B10), D(I420, YV12), transform_by10or12or16_to_bgra32_info),
    row(SG(B10p), D(I420, YV12), transform_by10or12or16_to_bgra32_info),
    row(SG(B10P), D(I420, YV12), transform_by10or12or16_to_bgra32_info),
    row(SG(B12p), D(I420, YV12), transform_by10or12or16_to_bgra32_info),
    row(SG(B12P), D(I420, YV12), transform_by10or12or16_to_bgra32_info),
    row(SG(B12D), D(I420, YV12), transform_by10or12or16_to_bgra32_info),
    row(SG(B12), D(I420, YV12), transform_by10or12or16_to_bgra32_info),
    row(SG(B16), D(I420, YV12), transform_by10or12or16_to_bgra32_info),
    row(SG(GR1x), D(BA16, GRBG, RAW1), transform_fcc10or12_to_fcc8or16_info),
    row(SG(RG1x), D(RG16, RGGB, RAW1), transform_fcc10or12_to_fcc8or16_info),
    row(SG(GB1x), D(GB16, GBRG, RAW1), transform_fcc10or12_to_fcc8or16_info),
    row(SG(BG1x), D(BG16, BA81, RAW1), transform_fcc10or12_to_fcc8or16_info),
    row(S(BA81), D(BA81, RAW1), transform_by8_to_raw8_info),
    row(S(GBRG), D(GBRG, RAW1), transform_by8_to_raw8_info),
    row(S(GRBG), D(GRBG, RAW1), transform_by8_to_raw8_info),
    row(S(RGGB), D(RGGB, RAW1), transform_by8_to_raw8_info),
    row(S(BG16), D(BG16, RAW2), transform_by16_to_raw16_info),
    row(S(GB16), D(GB16, RAW2), transform_by16_to_raw16_info),
    row(S(BA16), D(BA16, RAW2), transform_by16_to_raw16_info),
    row(S(RG16), D(RG16, RAW2), transform_by16_to_raw16_info),
    row(SG(GR1x), D(RAW2), transform_by1x_to_raw16_info),
    row(SG(RG1x), D(RAW2), transform_by1x_to_raw16_info),
    row(SG(GB1x), D(RAW2), transform_by1x_to_raw16_info),
    row(SG(BG1x), D(RAW2), transform_by1x_to_raw16_info),
    // YUV sources.
    row(S(YUY2), D(YUY2), transform_yuv_to_yuv_via_yuv8p_info),
    row(S(Y412), D(Y412), transform_yuv_to_yuv_via_yuv8p_info),
    row(S(Y411), D(Y411), transform_yuv_to_yuv_via_yuv8p_info),
    row(S(YUY2, Y412, Y411, I420, YV12), D(BGR3, BGR4), transform_yuv_packed_to_bgr_info),
    row(SG(YP), D(I420, YV12), transform_yuv_packed_to_yuv_planar_info),
    // PWL sources.
    row(S(PWL1, PWL2, PWL3), D(RGf0), transform_pwl_bayer_to_float_image_info),
    row(S(PWL1, PWL2, PWL3), D(BGR4), transform_pwl_bayer_to_x_info),
    // Colour sources and conversions into mono.
    row(S(BGR4), D(BGR4), transform_bgr_to_bgr_info, 1),
    row(S(BGR3), D(BGR3), transform_bgr_to_bgr_info, 1),
    row(S(RGB6, BGR4, BGR3), D(Y800), transform_BGRXX_and_YUV_to_MONO8_info),
    row(SG(YP), D(Y800), transform_BGRXX_and_YUV_to_MONO8_info),
    row(SG(B8), D(Y800), transform_Bayer8_to_MONO8_info),
    row(SG(B10), D(Y800), transform_BayerXX_to_MONO8_info),
    row(SG(B10p), D(Y800), transform_BayerXX_to_MONO8_info),
    row(SG(B10P), D(Y800), transform_BayerXX_to_MONO8_info),
    row(SG(B12p), D(Y800), transform_BayerXX_to_MONO8_info),
    row(SG(B12P), D(Y800), transform_BayerXX_to_MONO8_info),
    row(SG(B12D), D(Y800), transform_BayerXX_to_MONO8_info),
    row(SG(B12), D(Y800), transform_BayerXX_to_MONO8_info),
    row(SG(B16), D(Y800), transform_BayerXX_to_MONO8_info),
    row(S(BGR3, BGR4), DG(B8), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), DG(B10), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), DG(B10p), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), DG(B10P), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), DG(B12p), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), DG(B12P), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), DG(B12D), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), DG(B12), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), DG(B16), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), DG(M10), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), DG(M12), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), D(Y16), transform_BGRXX_to_ByXX_info),
    row(S(BGR3, BGR4), D(YUY2, UYVY, Y412, Y411), transform_BGRXX_to_YuvXX_info),
    row(S(BGR3), D(BGR4, RGB6), transform_BGRXX_to_BGRXX_info),
    row(S(BGR4), D(BGR3, RGB6), transform_BGRXX_to_BGRXX_info),
    row(S(RGB6), D(BGR3, BGR4), transform_BGRXX_to_BGRXX_info),
    // Polarization sources.
    row(S(P180), D(BGR4), transform_polarization_img_to_XX_info),
    row(S(P180), D(RAW1, ADI1, PPM1), transform_polarization_img_to_XX_info),
    row(S(P116), D(RAW2, ADI2, PPM2), transform_polarization_img_to_XX_info),
    row(S(P1CP), D(RAW2, ADI2, PPM2), transform_polarization_img_to_XX_info),
    row(S(P1Cp), D(RAW2, ADI2, PPM2), transform_polarization_img_to_XX_info),
    row(S(P280), D(BGR4), transform_polarization_img_to_XX_info),
    row(S(P280), D(RAW1, ADC1, PPB1), transform_polarization_img_to_XX_info),
    row(S(P216), D(RAW2, ADC2, PPB2), transform_polarization_img_to_XX_info),
    row(S(P2CP), D(RAW2, ADC2, PPB2), transform_polarization_img_to_XX_info),
    row(S(P2Cp), D(RAW2, ADC2, PPB2), transform_polarization_img_to_XX_info),
}};

// Codes that can be adjusted in place, with source and destination being the same image. A code
// found in no row has no in-place path, even if the binary table converts it.
constexpr std::array<transform_unary_desc, 13> transform_unary_desc_list{{
    {SG(B8), transform_unary_by8_info},
    {SG(B16), transform_unary_by1X_via_bgra64_info},
    {SG(B10), transform_unary_by1X_via_bgra64_info},
    {SG(B10p), transform_unary_by1X_via_bgra64_info},
    {SG(B10P), transform_unary_by1X_via_bgra64_info},
    {SG(B12), transform_unary_by1X_via_bgra64_info},
    {SG(B12P), transform_unary_by1X_via_bgra64_info},
    {SG(B12p), transform_unary_by1X_via_bgra64_info},
    {SG(B12D), transform_unary_by1X_via_bgra64_info},
    {S(Y800, Y16), transform_unary_Mono8or16_info},
    {S(Y10p, Y10P), transform_unary_Mono10or12_info},
    {S(Y12P, Y12p, Y1DP), transform_unary_Mono10or12_info},
    {SG(YP), transform_unary_YCbCr411_info},
}};

// Membership test on a zero-padded list.
template <std::size_t N>
bool holds(std::array<img::fourcc, N> const& list, img::fourcc code) noexcept
{
    for (auto c : list) {
        // The end test comes before the comparison, so asking for none gives false even though the
        // padding holds that value. Callers that want none to mean "any code" must test for it
        // themselves.
        if (c == img::fourcc::none)
            return false;
        if (c == code)
            return true;
    }
    return false;
}

// Adds the codes of one row that are not in the result yet. The first appearance fixes a code's
// position, and codes the caller put in beforehand are kept and not repeated.
template <std::size_t N>
void append_new(std::vector<img::fourcc>& out, std::array<img::fourcc, N> const& list)
{
    for (auto c : list) {
        if (c == img::fourcc::none)
            break;
        if (std::find(out.begin(), out.end(), c) == out.end())
            out.push_back(c);
    }
}

// The type the support queries select with: 256 x 256 of the code.
img::img_type query_type(img::fourcc code) noexcept
{
    // The length is computed in 64 bits and capped before the cast, since the type stores it as an
    // int and a larger value would not fit.
    std::uint64_t const length = calc_scratch_image_size(code, {256, 256});
    return {code, {256, 256}, static_cast<int>(std::min<std::uint64_t>(length, INT32_MAX))};
}

// Without a path the result is the default, with the flags and valid all false. The separate valid
// flag lets a caller tell a path that takes no adjustments from no path at all.
transform_support_info support_of(std::optional<transform_info> const& info) noexcept
{
    if (!info)
        return {};
    return {info->param_flags, true};
}

} // namespace

// The spans refer to arrays with static storage, so they stay valid for the whole run and callers
// need not copy them.
std::span<transform_path_desc const> binary_path_list() noexcept { return transform_path_desc_list; }
std::span<transform_unary_desc const> unary_path_list() noexcept { return transform_unary_desc_list; }

// Finds the row for a pair and lets its info function describe the path for these concrete image
// types.
std::optional<transform_info> fetch_pipe_info(img::img_type const& dst, img::img_type const& src)
{
    // A row whose info function is null is passed over and the search goes on, so a later row
    // covering the same pair can still answer.
    for (auto const& r : transform_path_desc_list)
        if (r.info_fn != nullptr && holds(r.src_fccs, src.fourcc) && holds(r.dst_fccs, dst.fourcc))
            return r.info_fn(dst, src);
    return std::nullopt;
}

// Lookup for in-place work. Unlike the two-image form, the first row holding the code settles the
// matter: if its info function is null the answer is empty and later rows are not tried.
std::optional<transform_info> fetch_pipe_info(img::img_type const& image)
{
    // No row can match none, because holds stops at it; this only saves the walk.
    if (image.fourcc == img::fourcc::none)
        return std::nullopt;
    for (auto const& r : transform_unary_desc_list)
        if (holds(r.fccs, image.fourcc))
            return r.info_fn != nullptr ? std::optional{r.info_fn(image)} : std::nullopt;
    return std::nullopt;
}

} // namespace impl

namespace {

// The copy of the adjustment form when no path exists.
void copy_without_path(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    // With equal codes and a known pixel size the copy can go by image layout. Other cases fall
    // through to a plain byte copy, which does not convert pixels when the codes differ.
    if (dst.fourcc == src.fourcc && img::get_fourcc_type_info(dst.fourcc).bits_per_pixel >= 1) {
        img_lib::memcpy_image(dst, src);
        return;
    }
    // The shorter stated length limits the copy: 1000 bytes in the destination and 1200 in the
    // source copy 1000.
    int const n = std::min(dst.buffer_length, src.buffer_length);
    // Testing n first also keeps a negative length from turning into a huge size_t. Only bytes
    // from the start of plane 0 are moved, and memmove allows the two ranges to overlap.
    if (n > 0 && dst.planes[0].data != nullptr && src.planes[0].data != nullptr)
        std::memmove(dst.planes[0].data, src.planes[0].data, std::size_t(n));
}

// Stands in for the adjustments in the plain overload, because a path takes a parameter set in
// either case. It is const and shared between calls.
img::img_transform_params const default_params{};

} // namespace

bool transform_pipe(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                    img::transform_state_params const& call)
{
    // The section object lives until the function returns, so the span it covers includes
    // transform_exit.
    scope_profiler::scoped_section section{"transform_pipe"};
    bool ran = false;
    // The caller's settings go into path selection only; the path itself receives default_params,
    // and its results are dropped on return.
    if (auto path = state.transform_enter(dst, src, call)) {
        img::transform_param_results results;
        ran = path(state, dst, src, default_params, results);
    }
    // Reached with or without a path, so enter and exit stay paired. A new early return above this
    // line would break that pairing.
    state.transform_exit();
    return ran;
}

bool transform_pipe(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                    img::img_transform_params const& params, img::transform_param_results& results)
{
    scope_profiler::scoped_section section{"transform_pipe"};
    bool ran = false;
    // The fallback copy leaves ran false and does not touch results, so a false return does not
    // tell the caller whether the destination was written.
    if (auto path = state.transform_enter(dst, src, params.state_params))
        ran = path(state, dst, src, params, results);
    else if (params.copy_if_no_path)
        copy_without_path(dst, src);
    state.transform_exit();
    return ran;
}

bool transform_pipe(transform_state& state, img::img_descriptor const& image, img::img_transform_params const& params,
                    img::transform_param_results& results)
{
    scope_profiler::scoped_section section{"transform_pipe"};
    bool ran = false;
    // There is no fallback here: without a path this function leaves the image and results as they
    // were and returns false.
    if (auto path = state.transform_enter(image, params.state_params))
        ran = path(state, image, params, results);
    state.transform_exit();
    return ran;
}

bool setup_transform_pipe(transform_state& state, img::img_type const& dst, img::img_type const& src)
{
    // The reset comes first and is not undone, so earlier state is gone even if setup_transform
    // then returns false.
    state.reset_state();
    return state.setup_transform(dst, src);
}

bool setup_transform_pipe(transform_state& state, img::img_type const& image)
{
    state.reset_state();
    return state.setup_transform(image);
}

// The first half of setup on its own, for callers that want a fresh start without selecting a path
// here.
void reset_transform_state_params(transform_state& state) { state.reset_state(); }

transform_support_info get_transform_support_info(img::fourcc dst, img::fourcc src)
{
    // Runs the real table lookup on two 256 x 256 types, so the flags come from the same info
    // function a conversion of that size would get.
    return impl::support_of(impl::fetch_pipe_info(impl::query_type(dst), impl::query_type(src)));
}

transform_support_info get_transform_support_info(std::uint32_t dst, std::uint32_t src)
{
    // The numbers are cast unchecked; a value that no row lists comes back with valid false.
    return get_transform_support_info(img::fourcc(dst), img::fourcc(src));
}

transform_support_info get_transform_unary_support_info(img::fourcc image)
{
    return impl::support_of(impl::fetch_pipe_info(impl::query_type(image)));
}

std::vector<img::fourcc> get_transform_binary_src_fccs(img::fourcc dst)
{
    std::vector<img::fourcc> out;
    // A destination of none means any destination and has to be tested here, because holds never
    // matches it. Skipping identity rows keeps BGR4 out of the sources reported for BGR4, while
    // other rows still list it for other destinations.
    for (auto const& r : impl::binary_path_list())
        if (r.identity_only == 0 && (dst == img::fourcc::none || impl::holds(r.dst_fccs, dst)))
            impl::append_new(out, r.src_fccs);
    return out;
}

std::vector<img::fourcc> get_transform_binary_dst_fccs(img::fourcc src)
{
    using enum img::fourcc;
    std::vector<img::fourcc> out;
    // With no source given, these four codes lead the list and append_new later skips them as
    // duplicates. The table's first new code is then I420, from the fourth row, which lands in
    // fifth place.
    if (src == none)
        out = {BGR4, RGB6, Y800, Y16};
    // For a given source the list starts empty, so the order is purely that of the matching rows.
    for (auto const& r : impl::binary_path_list())
        if (r.identity_only == 0 && (src == none || impl::holds(r.src_fccs, src)))
            impl::append_new(out, r.dst_fccs);
    return out;
}

std::vector<img::fourcc> get_transform_unary_fccs()
{
    std::vector<img::fourcc> out;
    // In-place rows have no identity flag, so this takes the codes of every row, in table order.
    for (auto const& r : impl::unary_path_list())
        impl::append_new(out, r.fccs);
    return out;
}

} // namespace img_pipe
