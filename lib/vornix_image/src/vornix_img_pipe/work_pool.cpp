#include "vornix_img_pipe/work_pool.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace debug_helper {

void set_thread_name(char const* name) noexcept
{
    if (name == nullptr)
        return;
    // Thread names hold at most 15 characters: a longer name is cut.
    char cut[16] = {};
    std::memcpy(cut, name, strnlen(name, sizeof(cut) - 1));
    pthread_setname_np(pthread_self(), cut);
}

} // namespace debug_helper

namespace img_pipe::parallel_vornix {
namespace {

thread_local vornix_work_pool const* tls_worker_of = nullptr;

void set_priority(std::thread& t, int priority) noexcept
{
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(t.native_handle(), &policy, &param) != 0)
        return;
    param.sched_priority = priority;
    pthread_setschedparam(t.native_handle(), policy, &param);
}

// The pool's own workers run with the asynchronous signals blocked: a host's signal handler
// (one that ends the process, say) then never runs on a worker, which the pool's owner would have
// to join from that very thread. Faults a thread raises itself stay deliverable.
std::thread start_worker(std::function<void()> body)
{
    sigset_t blocked;
    sigset_t previous;
    sigfillset(&blocked);
    for (int const fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct restore {
        sigset_t const& mask;
        ~restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } const restore_mask{previous};
    return std::thread(std::move(body));
}

} // namespace

std::size_t get_logical_cpu_count() noexcept { return std::thread::hardware_concurrency(); }

std::size_t calc_worker_count(pool_create_params const& params, std::size_t hardware_threads) noexcept
{
    if (params.thread_count != 0)
        return params.thread_count;
    if (hardware_threads == 0)
        return 1;
    std::size_t const bound = params.max_threads != 0 ? params.max_threads : 16;
    return std::min(hardware_threads, bound);
}

vornix_work_pool::vornix_work_pool(pool_create_params const& params)
{
    if (params.name != nullptr)
        name_prefix_ = std::string(params.name, strnlen(params.name, 13)) + ":";
}

vornix_work_pool* vornix_work_pool::create(pool_create_params const& params, thread_starter const& start)
{
    auto* pool = new vornix_work_pool(params);
    std::size_t const n = calc_worker_count(params, get_logical_cpu_count());
    try {
        pool->threads_.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::function<void()> body = [pool, i] { pool->worker_loop(i); };
            pool->threads_.push_back(start ? start(std::move(body)) : start_worker(std::move(body)));
        }
    } catch (...) {
        pool->release(); // stops and joins the workers started so far
        return nullptr;
    }
    if (params.set_priority)
        pool->set_thread_prio_increase(params.priority);
    return pool;
}

vornix_work_pool::~vornix_work_pool() { force_stop(); }

void vornix_work_pool::addref() noexcept { refcount_.fetch_add(1, std::memory_order_relaxed); }

void vornix_work_pool::release() noexcept
{
    if (refcount_.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (!is_own_worker()) {
        delete this;
        return;
    }
    // The last reference went on one of the workers, which cannot join itself: another thread
    // stops and joins the workers (this one included, once its task returns) and frees the pool.
    try {
        std::thread{[this] { delete this; }}.detach();
    } catch (...) {
        force_stop(); // no thread to spare: the other workers end, the pool stays allocated
    }
}

bool vornix_work_pool::queue_task_list(function_to_call* tasks, std::size_t count)
{
    {
        std::lock_guard lock{queue_mutex_};
        if (stop_.load())
            return false;
        queue_.insert(queue_.end(), tasks, tasks + count);
    }
    pending_.fetch_add(static_cast<std::int64_t>(count));
    pending_.notify_all();
    return true;
}

void vornix_work_pool::take_pending() noexcept
{
    std::int64_t v = pending_.load();
    for (;;) {
        if (v <= 0) {
            pending_.wait(v);
            v = pending_.load();
        } else if (pending_.compare_exchange_weak(v, v - 1)) {
            return;
        }
    }
}

void vornix_work_pool::worker_loop(std::size_t index)
{
    tls_worker_of = this;
    if (!name_prefix_.empty())
        debug_helper::set_thread_name((name_prefix_ + std::to_string(index % 100)).c_str());
    auto pop = [this](function_to_call& task) {
        std::lock_guard lock{queue_mutex_};
        if (queue_.empty())
            return false;
        task = queue_.front();
        queue_.pop_front();
        return true;
    };
    function_to_call task;
    while (!stop_.load()) {
        take_pending();
        if (stop_.load())
            break;
        if (pop(task) && task.fn != nullptr)
            task.fn(task.context);
    }
    // Tasks queued before the stop still run.
    while (pop(task))
        if (task.fn != nullptr)
            task.fn(task.context);
    tls_worker_of = nullptr;
}

void vornix_work_pool::force_stop() noexcept
{
    std::lock_guard stopping{stop_mutex_};
    {
        std::lock_guard lock{queue_mutex_};
        stop_.store(true);
    }
    pending_.fetch_add(static_cast<std::int64_t>(threads_.size()));
    pending_.notify_all();
    for (auto& t : threads_) {
        if (!t.joinable())
            continue;
        if (t.get_id() == std::this_thread::get_id())
            t.detach(); // stopped from its own task: this worker ends once the task returns
        else
            t.join();
    }
    threads_.clear();
}

void vornix_work_pool::set_thread_prio_increase(int priority) noexcept
{
    for (auto& t : threads_)
        set_priority(t, priority);
}

bool vornix_work_pool::is_own_worker() const noexcept { return tls_worker_of == this; }

namespace {

// Holds the process-wide default pool; at process end or when the module holding the library is
// unloaded it stops and joins the workers, so none is left running in unmapped code.
class default_pool_holder {
public:
    constexpr default_pool_holder() noexcept = default;
    ~default_pool_holder()
    {
        std::lock_guard lock{mutex_};
        if (pool_ == nullptr)
            return;
        if (auto* own = dynamic_cast<vornix_work_pool*>(pool_))
            own->force_stop();
        std::exchange(pool_, nullptr)->release();
    }

    worker_thread_pool* acquire()
    {
        std::lock_guard lock{mutex_};
        if (pool_ == nullptr)
            pool_ = vornix_work_pool::create({.name = "vornix"});
        if (pool_ != nullptr)
            pool_->addref();
        return pool_;
    }

    // Around a fork the holder is consistent: taken by the forking thread, so no other holds it.
    // In the child the workers are not there, and the pool's stop would join them for ever: the
    // pool is let go untouched (kept reachable) and the next use makes a new one.
    void before_fork() noexcept { mutex_.lock(); }
    void after_fork_in_parent() noexcept { mutex_.unlock(); }
    void after_fork_in_child() noexcept
    {
        if (pool_ != nullptr)
            left_in_child_ = std::exchange(pool_, nullptr);
        mutex_.unlock();
    }

    void set(worker_thread_pool* pool) noexcept
    {
        if (pool != nullptr)
            pool->addref();
        worker_thread_pool* old = nullptr;
        {
            std::lock_guard lock{mutex_};
            old = std::exchange(pool_, pool);
        }
        if (old != nullptr)
            old->release();
    }

private:
    std::mutex mutex_;
    worker_thread_pool* pool_ = nullptr;
    worker_thread_pool* left_in_child_ = nullptr;
};

constinit default_pool_holder default_pool;

[[maybe_unused]] int const fork_handlers = pthread_atfork([] { default_pool.before_fork(); },
    [] { default_pool.after_fork_in_parent(); }, [] { default_pool.after_fork_in_child(); });

} // namespace

worker_thread_pool* acquire_default_worker_thread_pool() { return default_pool.acquire(); }

} // namespace img_pipe::parallel_vornix

namespace img_pipe {

parallel_vornix::worker_thread_pool* thread_pool_create(pool_create_params const& params)
{
    return parallel_vornix::vornix_work_pool::create(params);
}

void thread_pool_addref(parallel_vornix::worker_thread_pool* pool) noexcept
{
    if (pool != nullptr)
        pool->addref();
}

void thread_pool_release(parallel_vornix::worker_thread_pool* pool) noexcept
{
    if (pool != nullptr)
        pool->release();
}

void thread_pool_set_default(parallel_vornix::worker_thread_pool* pool) noexcept
{
    parallel_vornix::default_pool.set(pool);
}

} // namespace img_pipe
