/*
 * Keeps the selection, scratch memory, algorithm data and dispatch table that conversion calls
 * share. transform_enter reuses the stored path when code and size match, otherwise selects a new
 * one, and then brings the parallel settings and the dispatch table up to date. The path takes its
 * scratch pieces from a block sized by the selection, and transform_exit rewinds that block. Path,
 * types and block are stored or cleared together, whereas the table depends on the CPU mask alone
 * and the algorithm data stays once created, so both outlive a failed selection.
 */
#include "vornix_img_pipe/transform_state.h"

#include "vornix_img_filter/filter/gamma/gamma.h"
#include "vornix_img_lib/cpu_features.h"
#include "vornix_img_pipe/dispatch_table.h"
#include "vornix_img_pipe/modules.h"
#include "vornix_img_pipe/scope_profiler.h"
#include "vornix_img_pipe/transform_pipe.h"

#include <new>

namespace img_pipe {

namespace impl {

// Blocks are taken and given back through whatever this returns at the time, so the default
// resource must not be exchanged while a block is held.
std::pmr::memory_resource* get_large_blob_allocator() noexcept { return std::pmr::get_default_resource(); }

bool scratch_space_holder::allocate_backing_store(std::uint64_t bytes) noexcept
{
    used_ = 0;
    // Only an equal size keeps the block; a smaller request reallocates too. Pieces handed out
    // earlier are void either way, as used_ is already back at 0.
    if (bytes == size_)
        return true;
    // Freeing before allocating means two blocks are never held at once, and a failure below
    // leaves the holder empty rather than with a block of the wrong size.
    release();
    if (bytes == 0)
        return true;
    if (bytes > std::uint64_t(SIZE_MAX))
        return false;
    try {
        block_ = static_cast<std::byte*>(get_large_blob_allocator()->allocate(std::size_t(bytes), scratch_alignment));
    } catch (...) {
        return false;
    }
    // Set only once the memory is there, so a non-zero size_ implies a block.
    size_ = bytes;
    return true;
}

void scratch_space_holder::release() noexcept
{
    // The size and alignment must be those of the allocation, so this comes before size_ is
    // cleared.
    if (block_ != nullptr)
        get_large_blob_allocator()->deallocate(block_, std::size_t(size_), scratch_alignment);
    block_ = nullptr;
    size_ = 0;
    used_ = 0;
}

std::span<std::byte> scratch_space_holder::alloc(std::size_t bytes) noexcept
{
    std::uint64_t const rounded = round_scratch_piece(bytes);
    // The first test catches a request so large that rounding wrapped around. In a block of 96
    // bytes, alloc(33) takes 64; a second alloc(33) then fails and uses up nothing, while
    // alloc(32) still fits.
    if (rounded < bytes || rounded > size_ - used_)
        return {};
    std::byte* start = block_ + used_;
    used_ += rounded;
    return {start, std::size_t(rounded)};
}

} // namespace impl

std::uint64_t calc_scratch_image_size(img::fourcc code, img::dim size) noexcept
{
    if (size.width < 0 || size.height < 0)
        return 0;
    std::uint64_t const w = std::uint64_t(size.width), h = std::uint64_t(size.height);
    using enum img::fourcc;
    // The quarter is rounded down before doubling: 5 x 5 gives 25 + 2 * 6 = 37 bytes.
    if (code == I420 || code == YV12 || code == SGB6)
        return w * h + 2 * ((w * h) / 4);
    auto const info = img::get_fourcc_type_info(code);
    if (info.bits_per_pixel < 0)
        return 0;
    // With several planes, plane 0 sets the line size and each plane is counted as large as that
    // one.
    std::uint64_t const line_bits = info.plane_count > 1
                                        ? w * std::uint64_t(info.planes[0].bits_per_pixel) /
                                              std::uint64_t(std::max(info.planes[0].x_divisor, 1))
                                        : w * std::uint64_t(info.bits_per_pixel);
    return h * (line_bits / 8) * std::uint64_t(std::max(info.plane_count, 1));
}

transform_state::transform_state(transform_state_create_params const& params) : parallel{params}
{
    if (params.preallocate)
        get_algorithm_data();
}

void transform_state::clear_selection() noexcept
{
    // The dispatch table, its mask and the algorithm data stay, as none of them depends on the
    // image types.
    info = {};
    dst_type = {};
    src_type = {};
    scratch.release();
}

bool transform_state::select(std::optional<impl::transform_info>&& found, img::img_type const& dst,
                             img::img_type const& src)
{
    // A path whose scratch block cannot be had counts as no path, so the next call selects again.
    if (!found || !scratch.allocate_backing_store(found->scratch_size)) {
        clear_selection();
        return false;
    }
    info = *found;
    dst_type = dst;
    src_type = src;
    return true;
}

bool transform_state::setup_transform_internal(std::optional<impl::transform_info>&& found, img::img_type const& dst,
                                               img::img_type const& src)
{
    return select(std::move(found), dst, src);
}

bool transform_state::setup_transform(img::img_type const& dst, img::img_type const& src)
{
    return select(impl::fetch_pipe_info(dst, src), dst, src);
}

bool transform_state::setup_transform(img::img_type const& image)
{
    // The type is stored on both sides, which is what the in-place transform_enter compares.
    return select(impl::fetch_pipe_info(image), image, image);
}

namespace {

bool same_type(img::img_type const& a, img::img_type const& b) noexcept
{
    // Pitches and addresses play no part, so frames in changing buffers keep the selection.
    return a.fourcc == b.fourcc && a.dim == b.dim;
}

} // namespace

void transform_state::transform_enter_internal(img::transform_state_params const& call)
{
    parallel.transform_enter(call.thread_count);
    std::uint32_t const mask = call.cpu_features != 0 ? call.cpu_features : img_lib::cpu::get_features();
    // cpu_mask starts at 0, so the null test makes sure the first call builds a table whatever the
    // mask is.
    if (mask != cpu_mask || dispatch_table == nullptr) {
        auto table = std::make_unique<std::vector<img_filter::dispatch::func_list>>(
            functions::create_filter_dispatch_table(mask));
        // Mask and table change only after the new table is complete; if building it throws, the
        // old pair still matches.
        cpu_mask = mask;
        dispatch_table = std::move(table);
    }
}

impl::binary_path_fn transform_state::transform_enter(img::img_descriptor const& dst, img::img_descriptor const& src,
                                                      img::transform_state_params const& call)
{
    auto const d = img::make_img_type(dst.fourcc, dst.dim);
    auto const s = img::make_img_type(src.fourcc, src.dim);
    // An in-place selection stores equal types too, so the types alone do not show that a
    // two-image path is held. A hit skips allocate_backing_store and its rewind, so transform_exit
    // must have run after the previous call or the pieces may no longer fit.
    bool const cached = info.binary_fn != nullptr && same_type(d, dst_type) && same_type(s, src_type);
    if (!cached && !setup_transform(d, s))
        return nullptr;
    transform_enter_internal(call);
    return info.binary_fn;
}

impl::unary_path_fn transform_state::transform_enter(img::img_descriptor const& image,
                                                     img::transform_state_params const& call)
{
    auto const t = img::make_img_type(image.fourcc, image.dim);
    bool const cached = info.unary_fn != nullptr && same_type(t, dst_type) && same_type(t, src_type);
    if (!cached && !setup_transform(t))
        return nullptr;
    transform_enter_internal(call);
    return info.unary_fn;
}

void transform_state::reset_state() noexcept
{
    // Without algorithm data there is no tone mapping history to forget, and none is created for
    // it.
    if (algorithm_data != nullptr)
        img_filter::filter::tonemapping::mark_reset_context(algorithm_data->tonemapping_context);
}

void* transform_state::alloc_scratch_ptr(std::size_t bytes) noexcept
{
    auto piece = scratch.alloc(bytes);
    // For zero bytes alloc() may return a non-null start with length 0; callers get null instead,
    // as they do when a piece does not fit.
    return bytes == 0 ? nullptr : piece.data();
}

std::span<std::byte> transform_state::alloc_scratch_span(std::size_t bytes) noexcept { return scratch.alloc(bytes); }

void* transform_state::alloc_scratch_ptr(img::fourcc code, img::dim size) noexcept
{
    std::uint64_t const bytes = calc_scratch_image_size(code, size);
    if (bytes > SIZE_MAX)
        return nullptr;
    return alloc_scratch_ptr(std::size_t(bytes));
}

img::img_descriptor transform_state::alloc_scratch_img_descr(img::img_type const& type) noexcept
{
    // The failure view keeps the requested code and size but has no planes.
    img::img_descriptor none;
    none.fourcc = type.fourcc;
    none.dim = type.dim;
    if (type.buffer_length <= 0)
        return none;
    void* memory = alloc_scratch_ptr(std::size_t(type.buffer_length));
    if (memory == nullptr)
        return none;
    return img::make_img_desc_from_linear_memory(type, memory);
}

img::img_descriptor transform_state::alloc_scratch_img_descr(img::fourcc code, img::dim size) noexcept
{
    return alloc_scratch_img_descr(img::make_img_type(code, size));
}

transform_algorithm_data& transform_state::get_algorithm_data()
{
    if (algorithm_data == nullptr)
        algorithm_data = std::make_unique<transform_algorithm_data>();
    return *algorithm_data;
}

img::single_channel_lut const& transform_state::get_lut_context(float gamma)
{
    auto& data = get_algorithm_data();
    // The initial -1 makes the first ordinary exponent fill the table. There is one table per
    // state, so a call with another gamma overwrites what earlier references see.
    if (gamma == data.gamma)
        return data.gamma_lut;
    scope_profiler::scoped_section section{"get_lut_context"};
    img_filter::gamma::fill_gamma_lut_table(data.gamma_lut, gamma);
    data.gamma = gamma;
    return data.gamma_lut;
}

img_filter::transform::pwl12_to_fcc8_wb_map_data const& transform_state::update_pwl12_to_fcc8_wb_map_data(
    img::pwl_transform_params const& pwl, img::whitebalance_params const& wb)
{
    auto& data = get_algorithm_data();
    // Nothing is compared here, unlike in get_lut_context: each call hands both parameter sets on,
    // and the one map per state is updated in place.
    img_filter::transform::pwl::update_pwl12_to_fcc8_wb_map_data(data.pwl_map, pwl, wb);
    return data.pwl_map;
}

void deallocate_transform_state(transform_state* state) noexcept { delete state; }

transform_state_ptr make_transform_state_ptr(transform_state_create_params const& params)
{
    // Loads for the features of the CPU itself; a call's cpu_features mask only narrows or changes
    // the dispatch table later.
    modules::load(img_lib::cpu::get_features(), nullptr);
    return transform_state_ptr{new transform_state(params)};
}

transform_state_object::transform_state_object(transform_state_create_params const& params)
    : state_{make_transform_state_ptr(params)}
{
}

bool transform_state_object::setup_transform_pipe(img::img_type const& dst, img::img_type const& src)
{
    // A later call with the same codes and sizes then finds the path cached and skips selection
    // and scratch allocation.
    return state_->setup_transform(dst, src);
}

bool transform_state_object::setup_transform_pipe(img::img_type const& image)
{
    return state_->setup_transform(image);
}

void transform_state_object::reset_tonemapping_auto() noexcept { state_->reset_state(); }

} // namespace img_pipe
