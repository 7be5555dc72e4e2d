/*
 * Builds the record through which the dispatch reaches the portable kernels. Getters with the same
 * signature are gathered in constant arrays, and make_record puts the single words and a pointer
 * and count for each array into one func_list. c_get_func_list fills that record at its first call
 * and hands out copies from then on. The copies share the arrays, so a caller can keep one without
 * owning or freeing anything.
 */
#include "vornix_img_filter/dll_export/kernel_sets.h"

#include "vornix_img_filter/filter/pixelfix/pixelfix.h"
#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise.h"
#include "vornix_img_filter/filter/smooth_2x2/smooth_2x2.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping.h"
#include "vornix_img_filter/filter/whitebalance/whitebalance.h"
#include "vornix_img_filter/filter/yuv/yuv_adjust.h"
#include "vornix_img_filter/transform/bayer/by_matrix.h"
#include "vornix_img_filter/transform/hsv/hsv_to_rgb.h"
#include "vornix_img_filter/transform/mono_to_bgr/mono_to_bgr.h"
#include "vornix_img_filter/transform/polarization/polarization.h"
#include "vornix_img_filter/transform/pwl/pwl.h"
#include "vornix_img_filter/transform/raw/raw_depth.h"
#include "vornix_img_filter/transform/rgb/bgr_to_bgr.h"
#include "vornix_img_filter/transform/rgb/encoders.h"
#include "vornix_img_filter/transform/yuv/yuv.h"
#include "vornix_img_lib/cpu_features.h"

#include <array>

namespace img_filter::dll_export::c {
namespace {

using namespace img_filter::dispatch;

namespace t = img_filter::transform;

// The getter lists in dispatch order. Within the set no destination and source pair is in two
// tables, nor in a table and an image-transform getter, so the order decides nothing today; it
// stays as it is all the same.
constexpr std::array<image_transform_getter, 3> c_func_get_image_transform_func{
    t::fcc1x_packed::get_transform_fcc10or12_packed_to_fcc16_c,
    t::fcc1x_packed::get_transform_fcc10or12_packed_to_fcc8_c,
    t::polarization::get_transform_func_c,
};

// These getters return kernels that also take a transform_params record, so they cannot stand in
// the list above, whose kernels take just the two images.
constexpr std::array<param_getter, 2> c_func_get_image_transform_param_func{
    t::pwl::get_transform_pwl_to_fccfloat_wb_c,
    t::pwl::get_transform_pwl12_to_fcc8_c,
};

// A getter here takes no image types and returns a whole table, which the caller searches by codes
// and size. The length is written out: a 37th getter without a new length does not compile, while
// removing one without lowering it leaves a null pointer at the end that a caller would call. The
// kernel set tests expect the same 36.
constexpr std::array<table_getter, 36> get_binary_function_info_list{
    t::get_BGRA64_to_BGR_c,
    t::get_bgra64_to_by16_c,
    t::get_bgra64_to_by10_unpacked_c,
    t::get_bgra64_to_by12_unpacked_c,
    t::get_bgra64_to_by10_xpacked_c,
    t::get_bgra64_to_by12_xpacked_c,
    t::get_BGR_to_by8_c,
    t::get_BGR_to_byXX_c,
    t::get_BGR_to_MONO8_c,
    t::get_BGR_to_MONOXX_c,
    t::get_BGR_to_YUVXX_c,
    t::get_BGRXX_to_BGRXX_c,
    t::get_MONO16_to_MONO12_xpacked_c,
    t::get_MONO16_to_MONO10_xpacked_c,
    t::yuv::get_YUV8p_to_by8_c,
    t::yuv::get_YUV8p_to_YUV420_planar_c,
    t::yuv::get_YUV8p_to_BGR_c,
    t::yuv::get_YUV8p_to_MONO8_c,
    t::yuv::get_YUV422_YUYV_to_YUV8p_c,
    t::yuv::get_YUV422_YUYV_to_YUV420_planar_c,
    t::yuv::get_YUV422_to_BGR_c,
    t::yuv::get_YUV422_to_MONO8_c,
    t::yuv::get_YUV420_planar_to_BGR_c,
    t::yuv::get_YUV420_planar_tofrom_MONO8_c,
    t::yuv::get_YUV411_packed_to_YUV420_planar_c,
    t::yuv::get_YUV411_packed_to_BGR_c,
    t::yuv::get_YUV411_packed_to_MONO8_c,
    t::yuv::get_YUV411_packed_and_YUV8p_c,
    t::yuv::get_YUV16p_to_BGR_c,
    t::get_MONO8_to_BGR_c,
    t::get_MONO16_to_BGR_c,
    t::get_transform_hsv_to_rgb_c,
    t::pwl::get_transform_pwl_to_fccfloat_c,
    t::get_transform_fcc8_to_fcc16_c,
    t::get_transform_fcc16_to_fcc8_c,
    t::get_BGRA64_to_MONO16_c,
};

// Words not assigned here would keep the null default of func_list, which readers of a record must
// expect.
func_list make_record() noexcept
{
    func_list record;
    record.cpu_mask = img::cpu::arm_c;
    record.get_by_matrix = t::get_mtx_bayer_to_dst_c_func;
    record.get_by_edge = t::get_edge_bayer_to_dst_c_func;
    record.get_sharpness_denoise = filter::sharpness_denoise::get_sharpness_denoise_c;
    record.get_tonemapping = filter::tonemapping::get_transform_function_c;
    record.get_y_params = img_filter::filter::get_apply_y_params_c;
    record.get_uv_params = img_filter::filter::get_apply_uv_params_c;
    record.get_whitebalance = img_filter::filter::whitebalance::get_apply_img_c;
    // Unlike the getter words around them, pixelfix and smooth_2x2 hold the kernel itself, so no
    // image type is checked by a lookup before the call.
    record.pixelfix = filter::q417_pixelfix::apply_pixelfix_inplace_c;
    record.smooth_2x2 = filter::smooth_2x2::apply_y8_c;
    record.get_pol_visualization = t::polarization::get_transform_vis_func_c;
    record.get_pol_accumulation = t::polarization::get_transform_pol_accu_c;
    record.get_pwl_float_to_8 = t::pwl::get_transform_fccfloat_to_fcc8_c;
    // The record stores bare pointers into the arrays. They stay valid in all copies because the
    // arrays have static storage; an array local to this function would leave them dangling.
    record.image_transform_getters = c_func_get_image_transform_func.data();
    record.image_transform_getter_count = c_func_get_image_transform_func.size();
    record.param_transform_getters = c_func_get_image_transform_param_func.data();
    record.param_transform_getter_count = c_func_get_image_transform_param_func.size();
    record.binary_info_getters = get_binary_function_info_list.data();
    record.binary_info_getter_count = get_binary_function_info_list.size();
    return record;
}

} // namespace

func_list c_get_func_list()
{
    // Initialisation of a local static runs once even when several threads arrive together, and
    // the others wait for it. Returning by value keeps a caller's changes away from the shared
    // record.
    static func_list const record = make_record();
    return record;
}

} // namespace img_filter::dll_export::c
