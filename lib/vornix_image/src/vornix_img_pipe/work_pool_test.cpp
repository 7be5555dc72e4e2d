/*
 * Tests the worker pool and the striped image calls built on it, with real threads whose order is
 * mostly fixed by latches. A task reaches its data through a context pointer, so each test keeps
 * that context alive until its tasks have signalled or their workers have been joined. The stripe
 * tests mostly pass a recording caller to a parallel state and then check the descriptors and
 * thread ids it collected, which needs no pixel memory. Some tests work on the process-wide
 * default pool, so their acquire and release calls have to balance.
 */
#include "vornix_img_pipe/pipe_parallel.h"
#include "vornix_img_pipe/transform_state.h"
#include "vornix_img_pipe/work_pool.h"

#include "gentl_producer/testing/thread_count.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using GenTL::Producer::Testing::process_thread_count;
using GenTL::Producer::Testing::settled_thread_count;
using GenTL::Producer::Testing::Watchdog;
using img_pipe::parallel_vornix::calc_split_height;
using img_pipe::parallel_vornix::function_to_call;
using img_pipe::parallel_vornix::vornix_work_pool;

// Owns the one reference that create returns and gives it back at the end of the scope. The pool
// is null after a failed create, so tests assert on it before use. Objects that use the pool are
// declared after this one, so they are destroyed before the reference goes.
struct pool_ref {
    vornix_work_pool* pool;
    explicit pool_ref(img_pipe::pool_create_params const& params) : pool{vornix_work_pool::create(params)} {}
    ~pool_ref()
    {
        if (pool != nullptr)
            pool->release();
    }
};

// Computes the worker count for default parameters: with 32 hardware threads it is 16, with 4 it
// is 4. worker_names needs the exact count, because a larger number would leave its latch waiting
// for workers that do not exist.
std::size_t default_worker_count()
{
    return img_pipe::parallel_vornix::calc_worker_count({}, img_pipe::parallel_vornix::get_logical_cpu_count());
}

std::string current_thread_name()
{
    // Linux limits a thread name to 15 characters and a terminator, so 32 bytes always hold it and
    // the call cannot fail for lack of room.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Queues one task per worker that waits until every worker holds one, so each worker reports once.
std::set<std::string> worker_names(img_pipe::parallel_vornix::worker_thread_pool& pool, std::size_t workers)
{
    struct context {
        explicit context(std::ptrdiff_t n) : all_in{n}, done{n} {}
        std::latch all_in;
        std::mutex mutex;
        std::set<std::string> names;
        // A second latch is needed because all_in opens before the names are stored; waiting on
        // that one could return a partly filled set.
        std::latch done;
    } ctx{std::ptrdiff_t(workers)};
    // The lambda captures nothing, so it converts to the plain function pointer of
    // function_to_call; all shared state travels through the one context pointer.
    std::vector<function_to_call> tasks(workers, {&ctx, [](void* c) {
                                                      auto& ctx = *static_cast<context*>(c);
                                                      // A worker blocked here cannot take a second task,
                                                      // so n tasks spread over n different workers. With
                                                      // fewer than n workers free, the latch never opens.
                                                      ctx.all_in.arrive_and_wait();
                                                      {
                                                          std::lock_guard lock{ctx.mutex};
                                                          ctx.names.insert(current_thread_name());
                                                      }
                                                      ctx.done.count_down();
                                                  }});
    EXPECT_TRUE(pool.queue_task_list(tasks.data(), tasks.size()));
    // ctx lives on this stack frame, so the function must not return earlier. Every insertion
    // happens before its count_down, which is why the names can then be read without the mutex.
    ctx.done.wait();
    return ctx.names;
}

TEST(WorkPool, WorkerCount)
{
    struct row {
        std::uint64_t thread_count, max_threads;
        std::size_t hardware, expected;
    };
    // No count given: min(32, 16) is 16, min(32, 4) is 4 and min(2, 4) is 2, while zero reported
    // hardware threads are raised to 1. An explicit count overrides both limits, so 40 stays 40
    // despite a maximum of 4 and 8 hardware threads.
    row const rows[] = {{0, 0, 32, 16}, {0, 4, 32, 4}, {0, 4, 2, 2}, {0, 0, 0, 1}, {3, 0, 32, 3}, {40, 4, 8, 40}};
    for (auto const& r : rows)
        EXPECT_EQ(img_pipe::parallel_vornix::calc_worker_count({.thread_count = r.thread_count, .max_threads = r.max_threads},
                                                               r.hardware),
                  r.expected);
}

TEST(WorkPool, WorkerNames)
{
    Watchdog watchdog{"WorkPool.WorkerNames"};
    {
        pool_ref ref{{.name = "eighteen_chars_abc", .thread_count = 2}};
        ASSERT_NE(ref.pool, nullptr);
        // 13 characters of the name, a colon and the index.
        EXPECT_EQ(worker_names(*ref.pool, 2), (std::set<std::string>{"eighteen_char:0", "eighteen_char:1"}));
    }
    {
        // Workers 10 and 11 would be named with 16 characters: the name is cut to the 15 allowed.
        pool_ref ref{{.name = "eighteen_chars_abc", .thread_count = 12}};
        ASSERT_NE(ref.pool, nullptr);
        auto const names = worker_names(*ref.pool, 12);
        // Workers 10 and 11 are both cut to "eighteen_char:1", the name worker 1 already has, so
        // 12 workers give 12 - 2 = 10 distinct names.
        EXPECT_EQ(names.size(), 10u);
        EXPECT_TRUE(names.count("eighteen_char:1"));
    }
    {
        pool_ref ref{{.name = "many", .thread_count = 124}};
        ASSERT_NE(ref.pool, nullptr);
        auto const names = worker_names(*ref.pool, 124);
        EXPECT_TRUE(names.count("many:23")); // worker 123
        EXPECT_TRUE(names.count("many:99"));
        // The index in a name wraps at 100: workers 100 to 123 repeat the names of workers 0 to
        // 23, which leaves 100 distinct names for 124 workers.
        EXPECT_EQ(names.size(), 100u);
    }
}

TEST(WorkPool, QueuedTasksRunBeforeAStopAndLaterListsAreRefused)
{
    Watchdog watchdog{"WorkPool.QueuedTasksRunBeforeAStop"};
    pool_ref ref{{.thread_count = 1}};
    ASSERT_NE(ref.pool, nullptr);
    struct context {
        std::latch release{1};
        std::atomic<int> ran{0};
    } ctx;
    // Occupies the only worker, so the ten tasks queued after it are still waiting when the stop
    // begins.
    function_to_call blocker{&ctx, [](void* c) {
                                 auto& ctx = *static_cast<context*>(c);
                                 ctx.release.wait();
                                 ++ctx.ran;
                             }};
    std::vector<function_to_call> queued(10, {&ctx, [](void* c) { ++static_cast<context*>(c)->ran; }});
    ASSERT_TRUE(ref.pool->queue_task_list(&blocker, 1));
    ASSERT_TRUE(ref.pool->queue_task_list(queued.data(), queued.size()));
    // force_stop returns only once the worker has ended, and the worker waits for the latch that
    // this thread opens. Calling it here directly would block forever.
    std::thread stopper{[&] { ref.pool->force_stop(); }};
    // Gives force_stop time to begin while the blocker still holds the worker; otherwise the queue
    // might drain before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.release.count_down();
    stopper.join();
    // The blocker and the ten queued tasks make 11. The join above means that the worker is gone
    // and the count is final.
    EXPECT_EQ(ctx.ran.load(), 11);
    EXPECT_FALSE(ref.pool->queue_task_list(queued.data(), 1));
}

// Counts its thread's end: thread-local objects are destroyed as the thread exits, before a join
// of the thread returns. The pause makes a thread that was let go instead of joined end late.
struct thread_end_counter {
    // Stays null in a thread that never sets it, so that thread's end neither pauses nor counts.
    std::atomic<int>* ended = nullptr;
    ~thread_end_counter()
    {
        if (ended == nullptr)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++*ended;
    }
};
// Each thread that uses this has its own object, so the counter has to be set from inside the
// thread to be observed.
thread_local thread_end_counter tls_thread_end;

TEST(WorkPool, WorkerThatCannotStartGivesNoPool)
{
    Watchdog watchdog{"WorkPool.WorkerThatCannotStart"};
    int started = 0;
    std::atomic<int> ended{0};
    // The first two calls succeed and the third throws, so create fails with two of its four
    // workers already running and has to clean them up.
    auto starter = [&](std::function<void()> body) {
        if (started == 2)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread([&ended, body = std::move(body)] {
            // Runs on the new thread and before the pool's loop, so the thread's own object is
            // armed whichever way the loop ends.
            tls_thread_end.ended = &ended;
            body();
        });
    };
    EXPECT_EQ(vornix_work_pool::create({.thread_count = 4}, starter), nullptr);
    // The two started have ended and are joined. (Counting the process's tasks in /proc is no
    // proof: a joined thread's task can linger there for a moment, for long under an emulator.)
    EXPECT_EQ(ended.load(), 2);
}

TEST(WorkPool, LastReferenceReleasedByItsOwnWorker)
{
    Watchdog watchdog{"WorkPool.LastReferenceReleasedByItsOwnWorker"};
    std::size_t const before = process_thread_count();
    auto* pool = vornix_work_pool::create({.thread_count = 2});
    ASSERT_NE(pool, nullptr);
    // Drops the only reference on a worker, so the pool is torn down by one of the threads it
    // would normally join, and a thread cannot join itself.
    function_to_call task{pool, [](void* p) { static_cast<vornix_work_pool*>(p)->release(); }};
    // Once queued, the task may destroy the pool at any moment, so the pointer is not used after
    // this call.
    ASSERT_TRUE(pool->queue_task_list(&task, 1));
    // At most, not equal: a thread still ending during the first count may be gone by now.
    EXPECT_LE(settled_thread_count(before), before);
}

TEST(WorkPool, DefaultPoolFromManyThreadsAtOnce)
{
    Watchdog watchdog{"WorkPool.DefaultPoolFromManyThreads"};
    std::vector<img_pipe::parallel_vornix::worker_thread_pool*> seen(8);
    {
        // Declared before the threads so that it outlives them; the jthreads join at the end of
        // this block.
        std::latch start{8};
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                // Lines up all eight threads so that their first calls overlap and compete to
                // create the default. Each writes only its own slot of seen, so no lock is needed.
                start.arrive_and_wait();
                seen[i] = img_pipe::parallel_vornix::acquire_default_worker_thread_pool();
            });
    }
    ASSERT_NE(seen[0], nullptr);
    for (auto* p : seen) {
        EXPECT_EQ(p, seen[0]);
        // Every acquire returned its own reference, so the same pool is released eight times.
        img_pipe::thread_pool_release(p);
    }
    // The pointer is only borrowed here; the default's own reference keeps the pool alive after
    // the eight releases.
    auto const names = worker_names(*seen[0], default_worker_count());
    EXPECT_TRUE(names.count("vornix:0"));
}

// A child forked while the default pool's workers run has none of them: its exit (which ends the
// default pool) ends at once, and a new use there gets a working pool.
TEST(WorkPool, AChildForkedWhileTheDefaultPoolRunsExitsAtOnce)
{
    Watchdog watchdog{"WorkPool.AChildForkedWhileTheDefaultPoolRuns"};
    auto* const pool = img_pipe::parallel_vornix::acquire_default_worker_thread_pool();
    ASSERT_NE(pool, nullptr);
    // The first child exits without touching the pool; the second acquires and uses a default pool
    // before it exits.
    for (bool const use_in_child : {false, true}) {
#if defined(__SANITIZE_THREAD__)
        if (use_in_child)
            break; // the thread checker refuses threads started in a child of a threaded process
#endif
        pid_t const child = ::fork();
        if (child == 0) {
            if (use_in_child) {
                auto* const fresh = img_pipe::parallel_vornix::acquire_default_worker_thread_pool();
                // The pointer checks come first because worker_names would wait forever on the
                // copied pool, whose workers do not exist in the child. The full set of names then
                // shows that every new worker runs.
                bool const works = fresh != nullptr && fresh != pool && worker_names(*fresh, default_worker_count()).size() == default_worker_count();
                img_pipe::thread_pool_release(fresh);
                // std::exit runs the static destructors and exit handlers, which _exit would skip.
                // The exit status is how the child reports its result to the parent.
                std::exit(works ? 0 : 1);
            }
            std::exit(0);
        }
        // Minutes: a child whose exit hangs, not a slow one.
        int status = -1;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        // With WNOHANG, waitpid returns 0 while the child is still running, so this polls until
        // the child is reaped or the deadline passes.
        while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // If the loop has reaped the child, this call returns -1 rather than 0 and the status
        // already stored is used below. Only a child that still runs is killed.
        if (::waitpid(child, &status, WNOHANG) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the child's exit hangs" << (use_in_child ? " after a use" : "");
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << use_in_child;
    }
    img_pipe::thread_pool_release(pool);
}

TEST(Stripes, SplitRule)
{
    struct row {
        std::size_t height, count, stripes, rows;
    };
    // The values fit stripes of at least 64 rows, with height / stripes rounded down to a multiple
    // of 4. So 200 rows for 8 threads give 200 / 64 = 3 stripes, and 200 / 3 = 66 becomes 64 rows;
    // 1000 / 3 = 333 becomes 332. Where fewer than two stripes result, as for 127 rows, both
    // values are 0.
    row const rows[] = {{480, 4, 4, 120}, {200, 8, 3, 64}, {127, 4, 0, 0}, {128, 2, 2, 64},
                        {480, 1, 0, 0},   {1000, 3, 3, 332}, {130, 16, 2, 64}, {0, 4, 0, 0}};
    for (auto const& r : rows) {
        auto const split = calc_split_height(r.height, r.count);
        EXPECT_EQ(split.stripes, r.stripes) << r.height << " / " << r.count;
        EXPECT_EQ(split.rows, r.rows) << r.height << " / " << r.count;
    }
}

// Records every stripe pair it is called with.
struct recording_caller final : img_pipe::parallel_vornix::func_caller {
    struct call_record {
        img::img_descriptor dst, src;
        std::thread::id thread;
    };
    // Stripes run on several workers at once, so appending to calls needs the lock.
    std::mutex mutex;
    std::vector<call_record> calls;

    void call(img::img_descriptor const& dst, img::img_descriptor const& src) override
    {
        std::lock_guard lock{mutex};
        calls.push_back({dst, src, std::this_thread::get_id()});
    }
    std::vector<call_record> by_row()
    {
        std::lock_guard lock{mutex};
        // Stripes finish in no fixed order. Sorting a copy by the address of the first destination
        // plane puts them from top to bottom, since later rows lie at higher addresses here.
        auto sorted = calls;
        std::sort(sorted.begin(), sorted.end(),
                  [](auto const& a, auto const& b) { return a.dst.planes[0].data < b.dst.planes[0].data; });
        return sorted;
    }
};

// Builds a descriptor over an address that backs no memory. It serves address arithmetic only, so
// it must go to callers that never read or write pixels.
img::img_descriptor fake_view(img::fourcc code, int w, int h, std::uintptr_t base, std::uint32_t flags = 0)
{
    auto d = img::make_img_desc_from_linear_memory(img::make_img_type(code, {w, h}), reinterpret_cast<void*>(base));
    d.flags = flags;
    return d;
}

// Sets both use_ flags, so the count and the pool are taken as given instead of the defaults.
img_pipe::transform_state_create_params pooled(img_pipe::parallel_vornix::worker_thread_pool* pool, std::uint64_t count)
{
    return {.thread_count = count, .use_thread_count = true, .pool = pool, .use_pool = true};
}

TEST(Stripes, FourStripesOf480Rows)
{
    Watchdog watchdog{"Stripes.FourStripesOf480Rows"};
    pool_ref ref{{.thread_count = 3}};
    img_pipe::parallel_vornix::pipe_parallel_state parallel{pooled(ref.pool, 4)};
    // Passing 0 keeps the count of 4 from the parameters, as the four calls below confirm.
    parallel.transform_enter(0);
    ASSERT_TRUE(parallel.can_parallize());
    // The extra flag on the destination shows that a stripe keeps the flags of the whole image and
    // adds its own.
    auto const dst = fake_view(img::fourcc::I420, 64, 480, 0x100000, img::img_descriptor::read_only);
    auto const src = fake_view(img::fourcc::BGR3, 64, 480, 0x900000);
    recording_caller caller;
    parallel.queue_and_wait(caller, dst, src);
    auto const calls = caller.by_row();
    ASSERT_EQ(calls.size(), 4u);
    // Value 1 marks a stripe with another above it, value 2 one with another below it. The top
    // stripe therefore has 2, the two inner ones 3 and the bottom one 1.
    std::uint32_t const flags[] = {2, 3, 3, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        auto const& c = calls[i];
        EXPECT_NE(c.thread, std::this_thread::get_id());
        EXPECT_EQ(c.dst.dim, (img::dim{64, 120}));
        EXPECT_EQ(c.src.dim, (img::dim{64, 120}));
        EXPECT_EQ(c.dst.flags, flags[i] | img::img_descriptor::read_only);
        EXPECT_EQ(c.src.flags, flags[i]);
        std::ptrdiff_t const y = std::ptrdiff_t(i) * 120;
        EXPECT_EQ(c.src.planes[0].data, src.planes[0].data + y * src.planes[0].pitch);
        EXPECT_EQ(c.dst.planes[0].data, dst.planes[0].data + y * dst.planes[0].pitch);
        // I420 chroma planes have half the rows, so stripe 3 starts at luma row 360 but at chroma
        // row 180.
        EXPECT_EQ(c.dst.planes[1].data, dst.planes[1].data + y / 2 * dst.planes[1].pitch);
        EXPECT_EQ(c.dst.planes[2].data, dst.planes[2].data + y / 2 * dst.planes[2].pitch);
        EXPECT_EQ(c.dst.planes[1].pitch, dst.planes[1].pitch);
        EXPECT_EQ(c.src.buffer_length, 64 * 3 * 120);
    }
}

TEST(Stripes, CallsThatRunUnsplitOnTheCallingThread)
{
    Watchdog watchdog{"Stripes.CallsThatRunUnsplit"};
    pool_ref ref{{.thread_count = 2}};
    img_pipe::parallel_vornix::pipe_parallel_state parallel{pooled(ref.pool, 4)};
    parallel.transform_enter(0);
    auto expect_unsplit = [&](img::img_descriptor const& dst, img::img_descriptor const& src) {
        recording_caller caller;
        parallel.queue_and_wait(caller, dst, src);
        ASSERT_EQ(caller.calls.size(), 1u);
        EXPECT_EQ(caller.calls[0].thread, std::this_thread::get_id());
        EXPECT_EQ(caller.calls[0].dst.dim, dst.dim);
        EXPECT_EQ(caller.calls[0].dst.flags, dst.flags);
    };
    // Heights of 480 and 240 do not match, so there is no common set of rows to split.
    expect_unsplit(fake_view(img::fourcc::Y800, 64, 480, 0x1000), fake_view(img::fourcc::Y800, 64, 240, 0x90000));
    // 127 rows are one short of two stripes of 64.
    expect_unsplit(fake_view(img::fourcc::Y800, 64, 127, 0x1000), fake_view(img::fourcc::Y800, 64, 127, 0x90000));
    parallel.transform_enter(1);
    expect_unsplit(fake_view(img::fourcc::Y800, 64, 480, 0x1000), fake_view(img::fourcc::Y800, 64, 480, 0x90000));
    // Restores a count that would split 480 rows, so the refused list is the only reason left for
    // the unsplit call. This case comes last because a stopped pool stays stopped.
    parallel.transform_enter(4);
    ref.pool->force_stop(); // a refused task list
    expect_unsplit(fake_view(img::fourcc::Y800, 64, 480, 0x1000), fake_view(img::fourcc::Y800, 64, 480, 0x90000));
}

TEST(Stripes, StripedCallOnAWorkerOfItsOwnPoolRunsUnsplit)
{
    Watchdog watchdog{"Stripes.StripedCallOnOwnWorker"};
    pool_ref ref{{.thread_count = 1}};
    img_pipe::parallel_vornix::pipe_parallel_state parallel{pooled(ref.pool, 4)};
    parallel.transform_enter(0);
    struct context {
        img_pipe::parallel_vornix::pipe_parallel_state* parallel = nullptr;
        recording_caller caller;
        std::latch done{1};
    } ctx;
    ctx.parallel = &parallel;
    function_to_call task{&ctx, [](void* c) {
                              auto& ctx = *static_cast<context*>(c);
                              // The pool's single worker is busy with this very task. If it queued
                              // stripes and waited for them, nobody would be left to run them, so
                              // the call has to run here directly.
                              ctx.parallel->queue_and_wait(ctx.caller, fake_view(img::fourcc::Y800, 64, 480, 0x1000),
                                                           fake_view(img::fourcc::Y800, 64, 480, 0x90000));
                              ctx.done.count_down();
                          }};
    ASSERT_TRUE(ref.pool->queue_task_list(&task, 1));
    ctx.done.wait();
    EXPECT_EQ(ctx.caller.calls.size(), 1u);
}

TEST(Stripes, SeveralStatesShareOnePool)
{
    Watchdog watchdog{"Stripes.SeveralStatesShareOnePool"};
    pool_ref ref{{.thread_count = 3}};
    // 256 rows divided by 4 are exactly 64, the smallest stripe height in the split rule, so each
    // image is still split four ways.
    constexpr int width = 16, height = 256;
    std::vector<std::jthread> users;
    std::atomic<int> failures{0};
    for (int u = 0; u < 4; ++u)
        users.emplace_back([&, u] {
            img_pipe::transform_state state{pooled(ref.pool, 4)};
            state.parallel.transform_enter(0);
            std::vector<std::uint8_t> src(width * height), dst(width * height);
            for (int round = 0; round < 20; ++round) {
                // Users get separate ranges (0-19, 50-69, 100-119 and 150-169), all within a byte.
                // Pixels from another user or an earlier round therefore never equal the expected
                // value.
                std::uint8_t const value = std::uint8_t(u * 50 + round);
                std::fill(src.begin(), src.end(), value);
                auto const d = img::make_img_desc_from_linear_memory(img::make_img_type(img::fourcc::Y800, {width, height}), dst.data());
                auto const s = img::make_img_desc_from_linear_memory(img::make_img_type(img::fourcc::Y800, {width, height}), src.data());
                img_pipe::parallel_vornix::func_instance copy{[](img::img_descriptor const& d, img::img_descriptor const& s) {
                    for (int y = 0; y < d.dim.height; ++y)
                        std::copy_n(s.planes[0].data + y * s.planes[0].pitch, d.dim.width, d.planes[0].data + y * d.planes[0].pitch);
                }};
                // Has to block until the last stripe is copied; an early return would let the
                // check below see values of the previous round.
                state.queue_and_wait(copy, d, s);
                if (std::any_of(dst.begin(), dst.end(), [&](std::uint8_t v) { return v != value; }))
                    ++failures;
            }
        });
    // Destroying the jthreads joins them, so the failure count is final when it is read.
    users.clear();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

namespace {

TEST(WorkPool, ReplacingTheDefaultAndStatesOnTheDefault)
{
    Watchdog watchdog{"WorkPool.ReplacingTheDefault"};
    auto* mine = img_pipe::thread_pool_create({.thread_count = 1});
    ASSERT_NE(mine, nullptr);
    img_pipe::thread_pool_set_default(mine);
    {
        // With both use_ flags off, the state takes the default pool and the hardware thread
        // count, even though this default has just one worker.
        img_pipe::transform_state state{{.use_thread_count = false, .use_pool = false}};
        EXPECT_EQ(state.parallel.pool(), mine);
        EXPECT_EQ(state.parallel.default_count(), img_pipe::parallel_vornix::get_logical_cpu_count());
        // A null pool with use_pool set counts as a choice and is not replaced by the default. The
        // count stays 3, but without a pool nothing can run in parallel.
        img_pipe::transform_state own{{.thread_count = 3, .use_thread_count = true, .pool = nullptr, .use_pool = true}};
        EXPECT_EQ(own.parallel.pool(), nullptr);
        EXPECT_EQ(own.parallel.default_count(), 3u);
        EXPECT_FALSE(own.can_parallize());
    }
    img_pipe::thread_pool_release(mine); // the default still holds it
    img_pipe::thread_pool_set_default(nullptr);
    auto* fresh = img_pipe::parallel_vornix::acquire_default_worker_thread_pool();
    ASSERT_NE(fresh, nullptr); // a new default ("mine" may have been freed at the same address)
    auto const names = worker_names(*fresh, default_worker_count());
    // The name tells the new default from the replaced pool, whose workers were created without a
    // name.
    EXPECT_TRUE(names.count("vornix:0"));
    img_pipe::thread_pool_release(fresh);
}

} // namespace
