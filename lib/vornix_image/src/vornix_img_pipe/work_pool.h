#pragma once

// The work pool: reference-counted pools of named worker threads taking task lists from one FIFO
// queue, and the process-wide default pool.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace img_pipe {

struct pool_create_params {
    char const* name = nullptr;     // base of the worker names; null: workers stay unnamed
    std::uint64_t thread_count = 0; // 0: automatic
    std::uint64_t max_threads = 0;  // bound of the automatic count; 0: 16
    std::int32_t priority = 0;
    bool set_priority = false;
};

namespace parallel_vornix {

struct function_to_call {
    void* context = nullptr;
    void (*fn)(void* context) = nullptr;
};

class worker_thread_pool {
public:
    virtual ~worker_thread_pool() = default;
    virtual void addref() noexcept = 0;
    virtual void release() noexcept = 0;
    // Appends the tasks to the queue; false (nothing queued) once the pool is stopping.
    virtual bool queue_task_list(function_to_call* tasks, std::size_t count) = 0;
};

class vornix_work_pool final : public worker_thread_pool {
public:
    // Starts a worker; throws std::system_error when the system refuses (test seam).
    using thread_starter = std::function<std::thread(std::function<void()>)>;

    // Null when a worker cannot be started (the ones started are stopped and joined).
    static vornix_work_pool* create(pool_create_params const& params, thread_starter const& start = {});

    void addref() noexcept override;
    void release() noexcept override;
    bool queue_task_list(function_to_call* tasks, std::size_t count) override;

    // Stops and joins every worker after the queued tasks ran; later task lists are refused.
    void force_stop() noexcept;
    void set_thread_prio_increase(int priority) noexcept;

    std::size_t thread_count() const noexcept { return threads_.size(); }
    // Whether the calling thread is one of this pool's workers.
    bool is_own_worker() const noexcept;

private:
    explicit vornix_work_pool(pool_create_params const& params);
    ~vornix_work_pool() override;

    void worker_loop(std::size_t index);
    void take_pending() noexcept;

    std::atomic<std::int32_t> refcount_{1};
    std::vector<std::thread> threads_;
    std::mutex queue_mutex_;
    std::deque<function_to_call> queue_;
    std::atomic<std::int64_t> pending_{0};
    std::atomic<bool> stop_{false};
    std::string name_prefix_;
    std::mutex stop_mutex_; // serialises stopping and joining
};

// The number of hardware threads the system reports.
std::size_t get_logical_cpu_count() noexcept;

// Workers of a pool: `thread_count`, or min(hardware threads, max_threads or 16), at least 1.
std::size_t calc_worker_count(pool_create_params const& params, std::size_t hardware_threads) noexcept;

// The default pool with one reference for the caller, created on first use; null when it cannot be.
worker_thread_pool* acquire_default_worker_thread_pool();

} // namespace parallel_vornix

// Null when a worker cannot be started.
parallel_vornix::worker_thread_pool* thread_pool_create(pool_create_params const& params);
void thread_pool_addref(parallel_vornix::worker_thread_pool* pool) noexcept;
void thread_pool_release(parallel_vornix::worker_thread_pool* pool) noexcept;
// Replaces the process-wide default (null clears it).
void thread_pool_set_default(parallel_vornix::worker_thread_pool* pool) noexcept;

} // namespace img_pipe

namespace debug_helper {
// Names the calling thread; a name longer than the system allows (15 characters) is cut.
void set_thread_name(char const* name) noexcept;
} // namespace debug_helper
