#pragma once

// The public face of the conversion pipeline: convert a source image into a destination image of
// another (or the same) pixel format, optionally with image adjustments, or adjust one image in
// place; and answer which conversions exist.

#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/transform_params.h"
#include "vornix_img_pipe/transform_state.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace img_pipe {

// Plain conversion without adjustments; `call` chooses the CPU features and stripes. True when a
// path ran to its end; false leaves the destination untouched.
bool transform_pipe(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                    img::transform_state_params const& call);
// Conversion with adjustments; when no path exists for the pair the source is copied if
// `copy_if_no_path` is set. True when a path ran to its end.
bool transform_pipe(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                    img::img_transform_params const& params, img::transform_param_results& results);
// In-place adjustment.
bool transform_pipe(transform_state& state, img::img_descriptor const& image, img::img_transform_params const& params,
                    img::transform_param_results& results);

// Restart automatic tonemapping, then select the path and size the scratch block ahead of time.
bool setup_transform_pipe(transform_state& state, img::img_type const& dst, img::img_type const& src);
bool setup_transform_pipe(transform_state& state, img::img_type const& image);
void reset_transform_state_params(transform_state& state);

struct transform_support_info {
    std::array<bool, 10> param_flags{};
    bool valid = false;
};

transform_support_info get_transform_support_info(img::fourcc dst, img::fourcc src);
transform_support_info get_transform_support_info(std::uint32_t dst, std::uint32_t src);
transform_support_info get_transform_unary_support_info(img::fourcc image);

// Codes in path-list order, each once; copies of a code onto itself are not reported.
std::vector<img::fourcc> get_transform_binary_src_fccs(img::fourcc dst);
std::vector<img::fourcc> get_transform_binary_dst_fccs(img::fourcc src);
std::vector<img::fourcc> get_transform_unary_fccs();

namespace impl {

using binary_info_fn = transform_info (*)(img::img_type const& dst, img::img_type const& src);
using unary_info_fn = transform_info (*)(img::img_type const& image);

struct transform_path_desc {
    std::array<img::fourcc, 7> src_fccs{}; // the first 0 ends the list
    std::array<img::fourcc, 4> dst_fccs{};
    binary_info_fn info_fn = nullptr; // null: the path is not built in
    std::uint64_t identity_only = 0;  // 1: a copy of a code onto itself
};

struct transform_unary_desc {
    std::array<img::fourcc, 7> fccs{};
    unary_info_fn info_fn = nullptr;
};

std::span<transform_path_desc const> binary_path_list() noexcept;
std::span<transform_unary_desc const> unary_path_list() noexcept;

std::optional<transform_info> fetch_pipe_info(img::img_type const& dst, img::img_type const& src);
std::optional<transform_info> fetch_pipe_info(img::img_type const& image);

} // namespace impl
} // namespace img_pipe
