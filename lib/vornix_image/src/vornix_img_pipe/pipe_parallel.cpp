/*
 * Cuts a kernel call into horizontal stripes, queues one task per stripe and blocks the caller
 * until the last one ends. queue_and_wait decides on the split and fills a stripe_job; the tasks
 * share that job, and each draws its stripe number from it and derives its own pair of
 * descriptors.
 */
#include "vornix_img_pipe/pipe_parallel.h"

#include "vornix_img_pipe/transform_state.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace img_pipe::parallel_vornix {
namespace {

constexpr std::size_t min_stripe_rows = 64;

// One striped call; lives on the waiting caller's stack. The last stripe signals completion under
// the mutex, so the waiter cannot return (and the job cannot vanish) while a task still uses it.
struct stripe_job {
    std::vector<function_to_call> tasks;
    // The tasks are identical, so a stripe's number comes from this counter and not from the
    // task's place in the list.
    std::atomic<std::size_t> next_index{0};
    std::size_t count = 0;
    std::atomic<std::size_t> remaining{0};
    func_caller* caller = nullptr;
    img::img_descriptor dst;
    img::img_descriptor src;
    std::size_t dst_rows = 0;
    std::size_t src_rows = 0;
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
};

int stripe_buffer_length(img::img_descriptor const& d, int height) noexcept
{
    return img::calc_minimum_buffer_length(img::make_img_type(d.fourcc, {d.dim.width, height}));
}

} // namespace

split_height calc_split_height(std::size_t height, std::size_t count) noexcept
{
    if (height < 2 * min_stripe_rows || count <= 1)
        return {};
    // For 200 rows and a count of 8, 25 rows are too few, so k starts at 200 / 64 + 1 = 4; 50 rows
    // still fail, and k = 3 gives 66, rounded down to 64. The last stripe takes 200 - 128 = 72
    // rows.
    std::size_t k = height / count >= min_stripe_rows ? count : height / min_stripe_rows + 1;
    for (; k > 1; --k)
        if (height / k >= min_stripe_rows)
            return {k, (height / k) & ~std::size_t{3}};
    return {};
}

img::img_descriptor split_img_descr(img::img_descriptor const& d, std::size_t index, std::size_t rows, bool last) noexcept
{
    using flags = img::img_descriptor;
    std::size_t const y = index * rows;
    img::img_descriptor s = d;
    if (index > 0 && last) {
        s.dim.height = d.dim.height - static_cast<int>(y);
        s.flags = d.flags | flags::rows_above_valid;
    } else {
        s.dim.height = static_cast<int>(rows);
        s.flags = d.flags | flags::rows_below_valid | (index > 0 ? flags::rows_above_valid : 0u);
    }
    auto const info = img::get_fourcc_type_info(d.fourcc);
    int const planes = std::max(info.plane_count, 1);
    for (int p = 0; p < planes && p < 4; ++p) {
        // A plane with fewer rows starts proportionally higher: y = 64 with a divisor of 2 is row
        // 32 of that plane. Stripe heights that are multiples of 4 keep this division exact for
        // divisors 1, 2 and 4.
        int const divisor = info.plane_count > 1 ? std::max(info.planes[p].y_divisor, 1) : 1;
        if (d.planes[p].data != nullptr)
            s.planes[p].data = d.planes[p].data + std::ptrdiff_t(d.planes[p].pitch) * std::ptrdiff_t(y / divisor);
    }
    s.buffer_length = stripe_buffer_length(d, s.dim.height);
    return s;
}

namespace work_pool {

void func_call(void* context) noexcept
{
    auto& job = *static_cast<stripe_job*>(context);
    std::size_t const i = job.next_index.fetch_add(1);
    bool const last = i + 1 == job.count;
    job.caller->call(split_img_descr(job.dst, i, job.dst_rows, last), split_img_descr(job.src, i, job.src_rows, last));
    // The task that brings the count to zero has seen the others finish; acquire-release ordering
    // makes their writes visible to it before it signals.
    if (job.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard lock{job.done_mutex};
        job.done = true;
        job.done_cv.notify_one();
    }
}

} // namespace work_pool

pipe_parallel_state::pipe_parallel_state(transform_state_create_params const& params)
{
    // A pool given by the caller gains a reference, and it may be null, which turns splitting off.
    // Either way the destructor releases exactly one reference.
    if (params.use_pool == 1) {
        pool_ = params.pool;
        if (pool_ != nullptr)
            pool_->addref();
    } else {
        pool_ = acquire_default_worker_thread_pool();
    }
    default_count_ = params.use_thread_count ? params.thread_count : get_logical_cpu_count();
}

pipe_parallel_state::~pipe_parallel_state()
{
    if (pool_ != nullptr)
        pool_->release();
}

void pipe_parallel_state::queue_and_wait(func_caller& caller, img::img_descriptor const& dst,
                                         img::img_descriptor const& src)
{
    auto const split = dst.dim.height == src.dim.height && dst.dim.height > 0
                           ? calc_split_height(static_cast<std::size_t>(dst.dim.height), current_count_)
                           : split_height{};
    // A worker waiting for tasks of its own pool could block the threads those tasks need, so such
    // a call runs unsplit.
    auto const* own = dynamic_cast<vornix_work_pool const*>(pool_);
    if (pool_ == nullptr || split.stripes == 0 || (own != nullptr && own->is_own_worker())) {
        caller.call(dst, src);
        return;
    }
    stripe_job job;
    // The job must be complete before it is queued, since tasks may start at once.
    job.count = split.stripes;
    job.remaining.store(split.stripes);
    job.caller = &caller;
    job.dst = dst;
    job.src = src;
    job.dst_rows = job.src_rows = split.rows;
    job.tasks.assign(split.stripes, function_to_call{&job, &work_pool::func_call});
    if (!pool_->queue_task_list(job.tasks.data(), job.tasks.size())) {
        caller.call(dst, src);
        return;
    }
    std::unique_lock lock{job.done_mutex};
    // The predicate covers stripes that finish before the wait begins, as well as spurious
    // wakeups.
    job.done_cv.wait(lock, [&] { return job.done; });
}

} // namespace img_pipe::parallel_vornix
