/*
 * Hands out the NEON kernel set as one func_list record. neon_get_func_list has make_record fill
 * it on the first call and returns a copy on each call. Single functions go straight into fields
 * of the record, while the format conversions sit in three constexpr arrays of getters that the
 * record refers to by pointer and count. Without QV9_HAVE_NEON the arrays are not compiled and
 * just the CPU mask is set.
 */
#include "vornix_img_filter/dll_export/kernel_sets.h"

#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise.h"
#include "vornix_img_filter/filter/smooth_2x2/smooth_2x2.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping.h"
#include "vornix_img_filter/filter/whitebalance/whitebalance.h"
#include "vornix_img_filter/filter/yuv/yuv_adjust.h"
#include "vornix_img_filter/transform/bayer/by_matrix.h"
#include "vornix_img_filter/transform/mono_to_bgr/mono_to_bgr.h"
#include "vornix_img_filter/transform/pwl/pwl.h"
#include "vornix_img_filter/transform/raw/raw_depth.h"
#include "vornix_img_filter/transform/rgb/bgr_to_bgr.h"
#include "vornix_img_filter/transform/rgb/encoders.h"
#include "vornix_img_filter/transform/yuv/yuv.h"
#include "vornix_img_lib/cpu_features.h"

#include <array>

namespace img_filter::dll_export::neon {
namespace {

using namespace img_filter::dispatch;

#if defined(QV9_HAVE_NEON)
namespace t = img_filter::transform;

// The getter lists in dispatch order, as in the portable set.
constexpr std::array<image_transform_getter, 2> neon_get_image_transform_func{
    t::fcc1x_packed::get_transform_fcc10or12_packed_to_fcc16_neon_v0,
    t::fcc1x_packed::get_transform_fcc10or12_packed_to_fcc8_neon_v0,
};

// Getters of type param_getter cannot share the array above, so they have a list and a pointer and
// count pair of their own.
constexpr std::array<param_getter, 2> neon_get_image_transform_param_func{
    t::get_transform_fcc16_to_fcc8_wb_neon,
    t::fcc1x_packed::get_transform_fcc1x_to_fcc8_neon_v0,
};

// The size is written by hand: an entry removed without lowering 21 leaves a null getter at the
// end, and a 22nd entry does not compile until the size is raised.
constexpr std::array<table_getter, 21> get_binary_function_info_list{
    t::get_MONO8_to_BGR_neon,
    t::get_MONO16_to_BGR_neon,
    t::yuv::get_YUV8p_to_by8_neon,
    t::yuv::get_YUV8p_to_YUV420_planar_neon,
    t::yuv::get_YUV8p_to_BGR_neon,
    t::yuv::get_YUV422_YUYV_to_YUV8p_neon,
    t::yuv::get_YUV422_YUYV_to_YUV420_planar_neon,
    t::yuv::get_YUV422_to_MONO8_neon,
    t::yuv::get_YUV422_to_BGR_neon,
    t::yuv::get_YUV420_planar_to_BGR_neon,
    t::yuv::get_YUV411_packed_and_YUV8p_neon,
    t::yuv::get_YUV411_packed_to_YUV420_planar_neon,
    t::yuv::get_YUV411_packed_to_MONO8_neon,
    t::yuv::get_YUV411_packed_to_BGR_neon,
    t::yuv::get_YUV16p_to_BGR_neon,
    t::get_transform_fcc16_to_fcc8_neon,
    t::get_transform_fcc8_to_fcc16_neon,
    t::get_BGRA64_to_BGR_neon,
    t::get_BGR_to_MONO8_neon,
    t::get_BGRA64_to_MONO16_neon,
    t::get_BGRA64_to_by16_neon,
};
#endif

func_list make_record() noexcept
{
    func_list record;
    // Set outside the #if, so the record names its CPU feature even in a build that has no NEON
    // kernels to offer.
    record.cpu_mask = img::cpu::armv8_neon_a64;
#if defined(QV9_HAVE_NEON)
    // Words 8, 10 and 11 (pixel fix, polarization visualisation and accumulation) have no NEON
    // kernel and stay null.
    record.get_by_matrix = t::get_mtx_bayer_to_dst_func_neon;
    record.get_by_edge = t::get_edge_bayer_to_dst_func_neon;
    record.get_sharpness_denoise = img_filter::filter::sharpness_denoise::get_sharpness_denoise_neon_v0;
    record.get_tonemapping = img_filter::filter::tonemapping::get_transform_function_neonv8_v0;
    record.get_y_params = img_filter::filter::get_apply_y_params_neon;
    record.get_uv_params = img_filter::filter::get_apply_uv_params_neon;
    record.get_whitebalance = img_filter::filter::whitebalance::get_apply_img_neon;
    record.smooth_2x2 = img_filter::filter::smooth_2x2::apply_y8_neon;
    record.get_pwl_float_to_8 = t::pwl::get_transform_fccfloat_to_fcc8_neon_v0;
    // The arrays are constexpr objects at namespace scope and live as long as the program, so
    // these pointers stay valid in each copy of the record. The counts come from size() and follow
    // the arrays.
    record.image_transform_getters = neon_get_image_transform_func.data();
    record.image_transform_getter_count = neon_get_image_transform_func.size();
    record.param_transform_getters = neon_get_image_transform_param_func.data();
    record.param_transform_getter_count = neon_get_image_transform_param_func.size();
    record.binary_info_getters = get_binary_function_info_list.data();
    record.binary_info_getter_count = get_binary_function_info_list.size();
#endif
    return record;
}

} // namespace

func_list neon_get_func_list()
{
    // Initialised once, on the first call, and the language makes that safe when several threads
    // arrive together. Later calls just copy the record.
    static func_list const record = make_record();
    return record;
}

} // namespace img_filter::dll_export::neon
