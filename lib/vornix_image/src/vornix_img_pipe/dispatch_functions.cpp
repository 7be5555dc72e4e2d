/*
 * Searches a transform_state's dispatch table for a kernel and runs it on the given images. A
 * search walks the records in table order and passes over a record whose entry is empty or refuses
 * the image types, so a later kernel set fills the gaps of an earlier one. The kernel found runs
 * either through run_striped, which may spread stripes over the state's pool, or once on the
 * calling thread. Both ways finish before the operation returns, so kernels can be handed
 * references to parameters on the stack. apply_lut stands apart and consults no table.
 */
#include "vornix_img_pipe/dispatch_functions.h"

#include "vornix_img_lib/image_to_string.h"
#include "vornix_img_pipe/scope_profiler.h"
#include "vornix_img_pipe/transform_state.h"

#include <string>

namespace img_pipe::functions {
namespace {

using namespace img_filter::dispatch;
using img_filter::filter::filter_params;
using img_filter::transform::transform_params;
using scope_profiler::scoped_section;

// Gives the searches a view of the state's table without copying it. The view must not outlive the
// table or a change to its size.
std::span<func_list const> table_of(transform_state const& state) noexcept
{
    // A state without a table yields an empty span, so the search loops run zero times and end in
    // nullptr, the same result as a table with no matching kernel.
    if (state.dispatch_table == nullptr)
        return {};
    return *state.dispatch_table;
}

// The first kernel a word's getter gives for the arguments, in table order.
template <class Getter, class... Args>
auto find_by_getter(transform_state const& state, Getter func_list::*word, Args const&... args)
    -> decltype((std::declval<func_list>().*word)(args...))
{
    // Two null checks are needed here: a record may lack the getter altogether, and a getter that
    // exists may still return null for these arguments. In both cases the search goes on with the
    // next record.
    for (auto const& record : table_of(state))
        if (auto getter = record.*word)
            if (auto kernel = getter(args...))
                return kernel;
    return nullptr;
}

// The kernel word of the first record that has it.
filter_kernel find_kernel_word(transform_state const& state, filter_kernel func_list::*word)
{
    // The word is the kernel itself, not a getter, so no image type takes part in this choice. The
    // first record with a non-null word wins whatever the image's format is.
    for (auto const& record : table_of(state))
        if (auto kernel = record.*word)
            return kernel;
    return nullptr;
}

// Runs fn(dst stripe, src stripe) in stripes on the state's pool when it can, else once.
template <class Fn>
void run_striped(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src, Fn fn)
{
    // can_parallize needs a pool and a current count above 1. Passing this test does not promise a
    // split: queue_and_wait still runs the whole image at once when it is too low, for example 100
    // rows.
    if (!state.can_parallize()) {
        fn(dst, src);
        return;
    }
    // The instance holds one copy of fn that the stripes share, so fn may be called from several
    // threads at the same time and must not change its captures. It lives on this stack frame,
    // which is valid because queue_and_wait returns after the last stripe is done.
    parallel_vornix::func_instance instance{fn};
    state.queue_and_wait(instance, dst, src);
}

// Accepts a null kernel so that callers can pass a search result straight in; the false it then
// returns becomes their own result.
bool run_param_kernel(transform_state& state, param_kernel kernel, img::img_descriptor const& dst,
                      img::img_descriptor const& src, transform_params const& params)
{
    if (kernel == nullptr)
        return false;
    // params is captured by reference, so the stripes read the caller's object and nothing may
    // modify it until run_striped returns.
    run_striped(state, dst, src,
                [kernel, &params](img::img_descriptor const& d, img::img_descriptor const& s) { kernel(d, s, params); });
    return true;
}

// Runs the kernel on the whole image on the calling thread, without stripes. A failed search is
// not reported, so a caller cannot tell it from a completed run.
void run_in_place(transform_state& state, filter_getter func_list::*word, img::img_descriptor const& image,
                  filter_params const& params)
{
    if (auto kernel = find_by_getter(state, word, img::make_img_type(image.fourcc, image.dim)))
        kernel(image, params);
}

// Record order outranks the kind of entry: both lists of one record are tried before the next
// record is looked at. With sets 8 and 1 in the table, an image_transforms match in set 8 is
// therefore taken ahead of a binary_infos match in set 1.
binary_kernel find_binary_kernel(transform_state const& state, img::img_type const& d, img::img_type const& s)
{
    for (auto const& record : table_of(state)) {
        // These getters take no arguments and return a collection that find_kernel searches for
        // the type pair, whereas the image_transforms getters below are asked about the pair
        // directly.
        for (auto getter : record.binary_infos())
            if (getter != nullptr)
                if (auto kernel = find_kernel(getter(), d, s))
                    return kernel;
        for (auto getter : record.image_transforms())
            if (getter != nullptr)
                if (auto kernel = getter(d, s))
                    return kernel;
    }
    return nullptr;
}

// Looks at param_transforms alone. A type pair that find_binary_kernel can serve may have no match
// here, and the other way round.
param_kernel find_param_transform(transform_state const& state, img::img_type const& d, img::img_type const& s)
{
    for (auto const& record : table_of(state))
        for (auto getter : record.param_transforms())
            if (getter != nullptr)
                if (auto kernel = getter(d, s))
                    return kernel;
    return nullptr;
}

// A parameterised kernel from a word's (dst type, src type) getter.
template <class Getter>
param_kernel find_param_kernel(transform_state const& state, Getter func_list::*word, img::img_descriptor const& dst,
                               img::img_descriptor const& src)
{
    // The destination type goes first, as in the other two-image searches. The getter sees fourcc
    // and dimensions, but no plane pointers, pitches or flags, so a kernel cannot be refused
    // because of those.
    return find_by_getter(state, word, img::make_img_type(dst.fourcc, dst.dim), img::make_img_type(src.fourcc, src.dim));
}

// The first kernel of a parameterised word, run once on the caller's thread.
bool run_param_word_once(transform_state& state, param_getter func_list::*word, img::img_descriptor const& dst,
                         img::img_descriptor const& src, transform_params const& params)
{
    // Used where the kernel has to see the full images in one call; run_param_kernel is the
    // counterpart that may split them.
    auto const kernel = find_param_kernel(state, word, dst, src);
    if (kernel == nullptr)
        return false;
    kernel(dst, src, params);
    return true;
}

// The text names the source first, the reverse of the parameter order, so that it reads in the
// direction of the conversion.
std::string transform_image_section(char const* prefix, img::img_descriptor const& dst, img::img_descriptor const& src)
{
    return prefix + img_lib::to_string(src) + " -> " + img_lib::to_string(dst);
}

} // namespace

bool transform_image(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src)
{
    scoped_section section{[&] { return transform_image_section("transform_image ", dst, src); }};
    // The kernel is chosen once from the full image dimensions and then used for each stripe; the
    // lower height of a stripe does not start a new search.
    auto const kernel = find_binary_kernel(state, img::make_img_type(dst.fourcc, dst.dim),
                                           img::make_img_type(src.fourcc, src.dim));
    if (kernel == nullptr)
        return false;
    run_striped(state, dst, src, [kernel](img::img_descriptor const& d, img::img_descriptor const& s) { kernel(d, s); });
    return true;
}

bool transform_image(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                     transform_params const& params)
{
    scoped_section section{[&] { return transform_image_section("transform_image+params ", dst, src); }};
    // A null result needs no check here because run_param_kernel turns it into false.
    auto const kernel = find_param_transform(state, img::make_img_type(dst.fourcc, dst.dim),
                                             img::make_img_type(src.fourcc, src.dim));
    return run_param_kernel(state, kernel, dst, src, params);
}

bool transform_by_matrix_to_dst(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                                transform_params const& params)
{
    scoped_section section{"transform_by_matrix_to_dst"};
    // The search is fixed to the get_by_matrix entry, so a kernel that another entry offers for
    // the same two types is not considered.
    return run_param_kernel(state, find_param_kernel(state, &func_list::get_by_matrix, dst, src), dst, src, params);
}

bool transform_by_matrix_to_dst(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src)
{
    // The temporary parameters live until the end of this full expression, which covers the wait
    // for all stripes. The profiling section is opened by the overload called here, so it is not
    // opened twice.
    return transform_by_matrix_to_dst(state, dst, src, transform_params{});
}

bool transform_by_edge_to_dst(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                              transform_params const& params)
{
    scoped_section section{"transform_by_edge_to_dst"};
    // Same path as the matrix operation with the get_by_edge entry, including the possible split
    // into stripes.
    return run_param_kernel(state, find_param_kernel(state, &func_list::get_by_edge, dst, src), dst, src, params);
}

bool transform_sharpness_denoise(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                                 int sharpness, int denoise)
{
    scoped_section section{"transform_sharpness_denoise"};
    // This kernel takes filter_params where run_param_kernel expects transform_params, so the null
    // check and the striped run are written out here.
    auto const kernel = find_by_getter(state, &func_list::get_sharpness_denoise, img::make_img_type(dst.fourcc, dst.dim),
                                       img::make_img_type(src.fourcc, src.dim));
    if (kernel == nullptr)
        return false;
    // Fields not set here keep the defaults of filter_params. The values are passed on without a
    // range check.
    filter_params params;
    params.sharpness = sharpness;
    params.denoise = denoise;
    run_striped(state, dst, src,
                [kernel, &params](img::img_descriptor const& d, img::img_descriptor const& s) { kernel(d, s, params); });
    return true;
}

bool transform_pol_fmt_to_visualization(transform_state& state, img::img_descriptor const& dst,
                                        img::img_descriptor const& src, int mode)
{
    scoped_section section{"transform_pol_fmt_to_visualization"};
    transform_params params;
    // The mode reaches the kernel unchecked and has no influence on which kernel is chosen.
    params.polarization_mode = mode;
    return run_param_word_once(state, &func_list::get_pol_visualization, dst, src, params);
}

bool transform_pol_accu_adi_rgb(transform_state& state, img::img_descriptor const& d0, img::img_descriptor const& d1,
                                img::img_descriptor const& d2, img::img_descriptor const& d3)
{
    scoped_section section{"transform_pol_accu_adi_rgb"};
    // The type of d0 alone selects the kernel; d1, d2 and d3 are passed along without being
    // compared with it. The call covers the whole images and is never split.
    auto const kernel = find_by_getter(state, &func_list::get_pol_accumulation, img::make_img_type(d0.fourcc, d0.dim));
    if (kernel == nullptr)
        return false;
    kernel(d0, d1, d2, d3);
    return true;
}

bool transform_pwl_fccfloat_to_fcc8(transform_state& state, img::img_descriptor const& dst,
                                    img::img_descriptor const& src, img::pwl_transform_params const& pwl)
{
    scoped_section section{"transform_pwl_fccfloat_to_fcc8"};
    transform_params params;
    // The gain is the one value taken from pwl; the remaining transform parameters stay at their
    // defaults.
    params.pwl_gain_db = pwl.gain_db;
    return run_param_word_once(state, &func_list::get_pwl_float_to_8, dst, src, params);
}

void apply_tonemapping(transform_state& state, img::img_descriptor const& image,
                       img_filter::filter::tonemapping::tonemapping_factors const& factors,
                       std::span<std::byte> scratch)
{
    scoped_section section{"apply_tonemapping"};
    filter_params params;
    // The factors and the context are passed by address, not copied. The context belongs to the
    // state's algorithm data, so what a kernel leaves there is seen by the next tonemapping call
    // on the same state, and two such calls must not run on one state at once.
    params.tonemapping_factors = &factors;
    params.tonemapping_context = &state.get_algorithm_data().tonemapping_context;
    params.scratch = scratch;
    run_in_place(state, &func_list::get_tonemapping, image, params);
}

void apply_whitebalance(transform_state& state, img::img_descriptor const& image, img::whitebalance_params const& wb)
{
    scoped_section section{"apply_whitebalance"};
    filter_params params;
    // White balance is stored in params by value, unlike the tonemapping factors, which params
    // only points to.
    params.whitebalance = wb;
    run_in_place(state, &func_list::get_whitebalance, image, params);
}

void apply_brightness_contrast_params(transform_state& state, img::img_descriptor const& image, float brightness,
                                      float contrast)
{
    scoped_section section{"apply_brightness_contrast_params"};
    filter_params params;
    params.brightness = brightness;
    params.contrast = contrast;
    // Brightness and contrast go through get_y_params, saturation and hue through get_uv_params.
    // The two searches are independent, so a format may have a kernel for one pair of settings and
    // none for the other.
    run_in_place(state, &func_list::get_y_params, image, params);
}

void apply_saturation_hue_params(transform_state& state, img::img_descriptor const& image, float saturation, float hue)
{
    scoped_section section{"apply_saturation_hue_params"};
    filter_params params;
    params.saturation = saturation;
    params.hue = hue;
    run_in_place(state, &func_list::get_uv_params, image, params);
}

void apply_q417_pixelfix(transform_state& state, img::img_descriptor const& image, std::span<std::byte> scratch)
{
    scoped_section section{"apply_q417_pixelfix"};
    // No type is matched here, so the caller must pass an image whose format the pixelfix kernel
    // can handle.
    if (auto kernel = find_kernel_word(state, &func_list::pixelfix)) {
        filter_params params;
        params.scratch = scratch;
        kernel(image, params);
    }
}

void apply_2x2_smooth_y8(transform_state& state, img::img_descriptor const& image)
{
    scoped_section section{"apply_2x2_smooth_y8"};
    // Again chosen without looking at the image type; the kernel gets default parameters and no
    // scratch memory from this function.
    if (auto kernel = find_kernel_word(state, &func_list::smooth_2x2))
        kernel(image, filter_params{});
}

void apply_lut(transform_state&, img::img_descriptor const& image, img::single_channel_lut const& lut)
{
    scoped_section section{"apply_lut"};
    // Calls the library routine directly, so the table works no part in it and the lookup is
    // applied even when the state has no dispatch table.
    img_filter::lut::apply_lut(image, lut);
}

} // namespace img_pipe::functions
