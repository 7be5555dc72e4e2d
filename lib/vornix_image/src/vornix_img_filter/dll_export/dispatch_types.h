#pragma once

// The records of the kernel registry: kernel tables, the parameter records the kernels take and
// the record of one kernel set. The pipeline reaches kernels only through these records.

#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/transform_params.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace img_filter::filter::tonemapping {
struct tonemapping_factors;
namespace detail {
struct alg_context;
} // namespace detail
} // namespace img_filter::filter::tonemapping

namespace img_filter::transform {
struct pwl12_to_fcc8_wb_map_data;
} // namespace img_filter::transform

namespace img_filter::filter {

// The record of the in-place filter kernels and of the sharpness and denoise kernels.
struct filter_params {
    img::whitebalance_params whitebalance;
    float saturation = 1.f;
    float hue = 0.f;
    float brightness = 0.f;
    float contrast = 0.f;
    tonemapping::tonemapping_factors const* tonemapping_factors = nullptr;
    tonemapping::detail::alg_context* tonemapping_context = nullptr;
    std::span<std::byte> scratch; // tonemapping scratch, or the pixel fix's working state
    int sharpness = 0;
    int denoise = 0;
};

} // namespace img_filter::filter

namespace img_filter::transform {

// The record of every parameterised kernel (demosaic, PWL, polarization).
struct transform_params {
    img::whitebalance_params whitebalance;
    pwl12_to_fcc8_wb_map_data const* pwl_map = nullptr;
    float pwl_gain_db = 0.f;
    int polarization_mode = 0;
    bool empia_fix = false; // edge demosaic: smooth green in flat areas
    bool color_matrix_enable = false;
    img::color_matrix color_matrix{};
    float contrast = 0.f;
    float brightness = 0.f;
    float saturation = 1.f;
    float hue = 0.f;
};

} // namespace img_filter::transform

namespace img_filter::dispatch {

// Kernels always take the destination first.
using binary_kernel = void (*)(img::img_descriptor dst, img::img_descriptor src);
using param_kernel = void (*)(img::img_descriptor const& dst, img::img_descriptor const& src,
                              transform::transform_params const& params);
using filter_kernel = void (*)(img::img_descriptor const& image, filter::filter_params const& params);
using sharpness_kernel = void (*)(img::img_descriptor const& dst, img::img_descriptor const& src,
                                  filter::filter_params const& params);
using pol_accu_kernel = void (*)(img::img_descriptor, img::img_descriptor, img::img_descriptor, img::img_descriptor);

// One entry of a kernel table: the kernel accepts images of these codes that are at least
// min_width x min_height and whose sizes are multiples of the given steps.
template <class Kernel>
struct basic_function_info {
    img::fourcc dst = img::fourcc::none;
    img::fourcc src = img::fourcc::none;
    std::int32_t min_width = 1;
    std::int32_t min_height = 1;
    std::int32_t width_multiple = 1;
    std::int32_t height_multiple = 1;
    Kernel kernel = nullptr;
};

using binary_function_info = basic_function_info<binary_kernel>;
using param_function_info = basic_function_info<param_kernel>; // the demosaic tables

using binary_table = std::span<binary_function_info const>;
using param_table = std::span<param_function_info const>;

// Getters, one per word of a kernel set.
using by_lookup = param_kernel (*)(img::img_type dst, img::img_type src);
using sharpness_getter = sharpness_kernel (*)(img::img_type const& dst, img::img_type const& src);
using filter_getter = filter_kernel (*)(img::img_type const& image);
using param_getter = param_kernel (*)(img::img_type const& dst, img::img_type const& src);
using pol_accu_getter = pol_accu_kernel (*)(img::img_type const& image);
using image_transform_getter = binary_kernel (*)(img::img_type const& dst, img::img_type const& src);
using table_getter = binary_table (*)();

// One kernel set. Any word may be null; a list word is a pointer to the first getter and a count.
struct func_list {
    std::uint32_t cpu_mask = 0; // img::cpu::cpu_features bits the set needs
    by_lookup get_by_matrix = nullptr;
    by_lookup get_by_edge = nullptr;
    sharpness_getter get_sharpness_denoise = nullptr;
    filter_getter get_tonemapping = nullptr;
    filter_getter get_whitebalance = nullptr;
    filter_getter get_y_params = nullptr;
    filter_getter get_uv_params = nullptr;
    filter_kernel pixelfix = nullptr;
    filter_kernel smooth_2x2 = nullptr;
    param_getter get_pol_visualization = nullptr;
    pol_accu_getter get_pol_accumulation = nullptr;
    param_getter get_pwl_float_to_8 = nullptr;
    image_transform_getter const* image_transform_getters = nullptr;
    std::size_t image_transform_getter_count = 0;
    param_getter const* param_transform_getters = nullptr;
    std::size_t param_transform_getter_count = 0;
    table_getter const* binary_info_getters = nullptr;
    std::size_t binary_info_getter_count = 0;

    std::span<image_transform_getter const> image_transforms() const noexcept
    {
        return {image_transform_getters, image_transform_getter_count};
    }
    std::span<param_getter const> param_transforms() const noexcept
    {
        return {param_transform_getters, param_transform_getter_count};
    }
    std::span<table_getter const> binary_infos() const noexcept { return {binary_info_getters, binary_info_getter_count}; }
};

static_assert(sizeof(void*) != 8 || sizeof(func_list) == 19 * 8, "a kernel set is nineteen words");

// Whether an entry accepts a destination and source type: same size on both sides, the entry's
// codes, at least its minimum size, and a size that is a multiple of its steps. A step of 0 (or
// less) admits only the size 0.
template <class Kernel>
constexpr bool entry_matches(basic_function_info<Kernel> const& entry, img::img_type const& dst,
                             img::img_type const& src) noexcept
{
    auto multiple_of = [](int value, int step) { return step > 0 ? value % step == 0 : value == 0; };
    return entry.kernel != nullptr && entry.dst == dst.fourcc && entry.src == src.fourcc &&
           dst.dim == src.dim && dst.dim.width >= entry.min_width && dst.dim.height >= entry.min_height &&
           multiple_of(dst.dim.width, entry.width_multiple) && multiple_of(dst.dim.height, entry.height_multiple);
}

// The kernel of the first entry that accepts the types, or null; nothing matches between
// images of different sizes.
template <class Kernel, std::size_t Extent>
constexpr Kernel find_kernel(std::span<basic_function_info<Kernel> const, Extent> table, img::img_type const& dst,
                             img::img_type const& src) noexcept
{
    if (dst.dim != src.dim)
        return nullptr;
    for (auto const& entry : table)
        if (entry_matches(entry, dst, src))
            return entry.kernel;
    return nullptr;
}

} // namespace img_filter::dispatch
