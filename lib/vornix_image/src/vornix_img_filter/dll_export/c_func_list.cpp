#include "vornix_img_filter/dll_export/kernel_sets.h"

#include "vornix_img_lib/cpu_features.h"

#include <array>

namespace img_filter::dll_export::c {
namespace {

using namespace img_filter::dispatch;

// The getter lists in dispatch order; the kernel families take their places here as they land.
constexpr std::array<image_transform_getter, 0> c_func_get_image_transform_func{};
constexpr std::array<param_getter, 0> c_func_get_image_transform_param_func{};
constexpr std::array<table_getter, 0> get_binary_function_info_list{};

func_list make_record() noexcept
{
    func_list record;
    record.cpu_mask = img::cpu::arm_c;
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
    static func_list const record = make_record();
    return record;
}

} // namespace img_filter::dll_export::c
