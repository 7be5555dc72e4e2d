#pragma once

// Stripe splitting: a striped kernel call is cut into horizontal stripes of the destination and
// source, one pool task per stripe, and the caller waits for all of them.

#include "vornix_img_lib/image_types.h"
#include "vornix_img_pipe/work_pool.h"

#include <cstddef>
#include <cstdint>

namespace img_pipe {
struct transform_state_create_params;
}

namespace img_pipe::parallel_vornix {

// Runs one kernel on one pair of stripes.
class func_caller {
public:
    virtual void call(img::img_descriptor const& dst, img::img_descriptor const& src) = 0;

protected:
    ~func_caller() = default;
};

template <class F>
class func_instance final : public func_caller {
public:
    explicit func_instance(F fn) : fn_{std::move(fn)} {}
    void call(img::img_descriptor const& dst, img::img_descriptor const& src) override { fn_(dst, src); }

private:
    F fn_;
};

struct split_height {
    std::size_t stripes = 0;
    std::size_t rows = 0; // rows of every stripe but the last, which takes the rest
};

// No split ({0, 0}) below 128 rows or for a count of 1; stripes are at least 64 rows high and a
// multiple of 4 rows.
split_height calc_split_height(std::size_t height, std::size_t count) noexcept;

// Stripe `index` of `rows` rows (the last takes the rest): the first stripe may read the rows
// below it, inner stripes both sides, the last the rows above.
img::img_descriptor split_img_descr(img::img_descriptor const& d, std::size_t index, std::size_t rows, bool last) noexcept;

class pipe_parallel_state {
public:
    explicit pipe_parallel_state(transform_state_create_params const& params);
    ~pipe_parallel_state();
    pipe_parallel_state(pipe_parallel_state const&) = delete;
    pipe_parallel_state& operator=(pipe_parallel_state const&) = delete;

    void transform_enter(std::size_t count) noexcept { current_count_ = count != 0 ? count : default_count_; }

    bool can_parallize() const noexcept { return pool_ != nullptr && current_count_ > 1; }

    // Runs the caller once per stripe on the pool and waits; unsplit on the calling thread
    // without a pool, for images of different heights, when the split rule gives no split, when the
    // pool refuses the tasks, and when called on a worker of this pool.
    void queue_and_wait(func_caller& caller, img::img_descriptor const& dst, img::img_descriptor const& src);

    worker_thread_pool* pool() const noexcept { return pool_; }
    std::size_t default_count() const noexcept { return default_count_; }
    std::size_t current_count() const noexcept { return current_count_; }

private:
    worker_thread_pool* pool_ = nullptr;
    std::size_t default_count_ = 1;
    std::size_t current_count_ = 1;
};

namespace work_pool {
// The task function of one stripe; `job` is the caller's stripe job.
void func_call(void* job) noexcept;
} // namespace work_pool

} // namespace img_pipe::parallel_vornix
