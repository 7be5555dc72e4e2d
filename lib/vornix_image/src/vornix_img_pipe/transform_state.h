#pragma once

// The memory of one user of the conversion pipeline between calls: the path chosen for the last
// image types, the scratch block of the paths, the algorithm data that lives from frame to frame,
// the dispatch table of the CPU mask and the parallel settings. A state serves one thread at a time.

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_filter/filter/auto_sample/auto_sample.h"
#include "vornix_img_filter/filter/lut/lut.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping_params.h"
#include "vornix_img_filter/transform/pwl/pwl_map.h"
#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/transform_params.h"
#include "vornix_img_pipe/pipe_parallel.h"
#include "vornix_img_pipe/work_pool.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

namespace img_pipe {

struct transform_state;

struct transform_state_create_params {
    std::uint64_t thread_count = 1; // default stripe count when use_thread_count is set
    bool use_thread_count = true;   // false: one stripe per logical CPU
    parallel_vornix::worker_thread_pool* pool = nullptr;
    bool use_pool = true; // true: `pool` (null: no pool); false: the process-wide default pool
    bool preallocate = false;
};

namespace impl {

// A path reports whether every conversion it needed found its kernel; a path that stops leaves
// the destination untouched.
using binary_path_fn = bool (*)(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                                img::img_transform_params const& params, img::transform_param_results& results);
using unary_path_fn = bool (*)(transform_state& state, img::img_descriptor const& image,
                               img::img_transform_params const& params, img::transform_param_results& results);

struct transform_info {
    binary_path_fn binary_fn = nullptr;
    unary_path_fn unary_fn = nullptr;
    std::array<bool, 10> param_flags{}; // adjustment groups the path applies (reported only)
    std::uint64_t scratch_size = 0;     // bytes of scratch one call needs, pieces rounded to 32 bytes
};

inline constexpr std::uint64_t scratch_alignment = 32;

constexpr std::uint64_t round_scratch_piece(std::uint64_t bytes) noexcept
{
    return (bytes + scratch_alignment - 1) & ~(scratch_alignment - 1);
}

std::pmr::memory_resource* get_large_blob_allocator() noexcept;

class scratch_space_holder {
public:
    scratch_space_holder() = default;
    ~scratch_space_holder() { release(); }
    scratch_space_holder(scratch_space_holder const&) = delete;
    scratch_space_holder& operator=(scratch_space_holder const&) = delete;

    // Resets the pieces and makes the block exactly `bytes` long (an equal size keeps it);
    // false when the block cannot be had (the holder then has none).
    bool allocate_backing_store(std::uint64_t bytes) noexcept;
    void release() noexcept;
    void reset() noexcept { used_ = 0; }

    // A piece of `bytes` rounded up to 32; {null, 0} when it does not fit.
    std::span<std::byte> alloc(std::size_t bytes) noexcept;

    std::uint64_t used() const noexcept { return used_; }
    std::uint64_t size() const noexcept { return size_; }
    std::byte* block() const noexcept { return block_; }

private:
    std::uint64_t used_ = 0;
    std::uint64_t size_ = 0;
    std::byte* block_ = nullptr;
};

} // namespace impl

// Algorithm data that survives from frame to frame; one block per state, created when needed.
struct transform_algorithm_data {
    img_filter::filter::tonemapping::detail::alg_context tonemapping_context; // first member: kernels see it
    auto_alg::impl::auto_sample_points empia_samples;
    float gamma = -1.f; // the exponent gamma_lut holds
    img::single_channel_lut gamma_lut;
    img_filter::transform::pwl12_to_fcc8_wb_map_data pwl_map;
};

struct transform_state {
    explicit transform_state(transform_state_create_params const& params);

    std::uint32_t cpu_mask = 0;
    img::img_type dst_type;
    img::img_type src_type;
    impl::transform_info info;
    parallel_vornix::pipe_parallel_state parallel;
    impl::scratch_space_holder scratch;
    std::unique_ptr<transform_algorithm_data> algorithm_data;
    std::unique_ptr<std::vector<img_filter::dispatch::func_list>> dispatch_table;

    // Path selection (null: no path).
    impl::binary_path_fn transform_enter(img::img_descriptor const& dst, img::img_descriptor const& src,
                                         img::transform_state_params const& call);
    impl::unary_path_fn transform_enter(img::img_descriptor const& image, img::transform_state_params const& call);
    bool setup_transform(img::img_type const& dst, img::img_type const& src);
    bool setup_transform(img::img_type const& image);
    bool setup_transform_internal(std::optional<impl::transform_info>&& info, img::img_type const& dst,
                                  img::img_type const& src);
    void transform_exit() noexcept { scratch.reset(); }
    void reset_state() noexcept;

    // Scratch pieces, valid until the end of the call.
    void* alloc_scratch_ptr(std::size_t bytes) noexcept;
    std::span<std::byte> alloc_scratch_span(std::size_t bytes) noexcept;
    void* alloc_scratch_ptr(img::fourcc code, img::dim size) noexcept;
    // A tightly packed image over fresh scratch memory; a view without planes (null data) when
    // the scratch block cannot hold it or the image model cannot describe it.
    img::img_descriptor alloc_scratch_img_descr(img::img_type const& type) noexcept;
    img::img_descriptor alloc_scratch_img_descr(img::fourcc code, img::dim size) noexcept;

    transform_algorithm_data& get_algorithm_data();
    img::single_channel_lut const& get_lut_context(float gamma);
    img_filter::transform::pwl12_to_fcc8_wb_map_data const& update_pwl12_to_fcc8_wb_map_data(
        img::pwl_transform_params const& pwl, img::whitebalance_params const& wb);

    bool can_parallize() const noexcept { return parallel.can_parallize(); }
    void queue_and_wait(parallel_vornix::func_caller& caller, img::img_descriptor const& dst,
                        img::img_descriptor const& src)
    {
        parallel.queue_and_wait(caller, dst, src);
    }

private:
    bool select(std::optional<impl::transform_info>&& found, img::img_type const& dst, img::img_type const& src);
    void transform_enter_internal(img::transform_state_params const& call);
    void clear_selection() noexcept;
};

// Bytes of scratch memory a tightly packed image of a code and size takes, in 64 bits: for "I420",
// "YV12" and "SGB6" w·h + 2·(w·h / 4); otherwise h · (line bits / 8) · planes.
std::uint64_t calc_scratch_image_size(img::fourcc code, img::dim size) noexcept;

void deallocate_transform_state(transform_state* state) noexcept;

struct transform_state_deleter {
    void operator()(transform_state* state) const noexcept { deallocate_transform_state(state); }
};
using transform_state_ptr = std::unique_ptr<transform_state, transform_state_deleter>;

transform_state_ptr make_transform_state_ptr(transform_state_create_params const& params);

// The owning handle users keep.
class transform_state_object {
public:
    explicit transform_state_object(transform_state_create_params const& params = {});

    transform_state& state() noexcept { return *state_; }
    operator transform_state&() noexcept { return *state_; }

    bool setup_transform_pipe(img::img_type const& dst, img::img_type const& src);
    bool setup_transform_pipe(img::img_type const& image);
    void reset_tonemapping_auto() noexcept;

private:
    transform_state_ptr state_;
};

} // namespace img_pipe
