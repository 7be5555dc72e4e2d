#include "virtual_camera/frame_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

using VirtualCamera::frame_schedule;
using VirtualCamera::pacing_wait;
using VirtualCamera::run_frame_loop;
using VirtualCamera::wait_kind;

constexpr int64_t ms = 1'000'000;
constexpr int64_t s = 1000 * ms;

TEST(FramePacing, WaitKindTable)
{
    struct row {
        char const* what;
        int64_t deadline, period, now;
        wait_kind expected;
    };
    row const rows[] = {
        {"sleep until the deadline", 100 * ms, 10 * ms, 95 * ms, wait_kind::sleep},
        {"exactly 10 ms sleeps", 100 * ms, 10'000'000, 95 * ms, wait_kind::sleep},
        {"just under 10 ms spins", 100 * ms, 9'999'999, 95 * ms, wait_kind::spin},
        {"5 ms spins", 100 * ms, 5 * ms, 97 * ms, wait_kind::spin},
        {"deadline reached: no wait", 100 * ms, 33 * ms, 100 * ms, wait_kind::none},
        {"late frame: no wait", 100 * ms, 5 * ms, 250 * ms, wait_kind::none},
        {"a short period with a deadline far off sleeps", 2 * s, 5 * ms, 100 * ms, wait_kind::sleep},
        {"huge period sleeps", std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), 50 * ms,
            wait_kind::sleep},
    };
    for (auto const& r : rows)
        EXPECT_EQ(pacing_wait(r.deadline, r.period, r.now), r.expected) << r.what;
}

TEST(FramePacing, ScheduleSaturatesAndReplansOnlyForAShorterPeriod)
{
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    frame_schedule schedule;
    schedule.rebase(50 * ms, max);
    EXPECT_EQ(schedule.deadline, max);
    schedule.advance(max);
    EXPECT_EQ(schedule.deadline, max);

    schedule.rebase(0, 100 * ms);
    EXPECT_FALSE(schedule.replan(100 * ms, 10 * ms));
    EXPECT_FALSE(schedule.replan(200 * ms, 10 * ms));
    EXPECT_EQ(schedule.deadline, 100 * ms);
    EXPECT_TRUE(schedule.replan(30 * ms, 10 * ms)); // from the last frame
    EXPECT_EQ(schedule.deadline, 30 * ms);
    EXPECT_TRUE(schedule.replan(20 * ms, 25 * ms)); // that time has passed: now
    EXPECT_EQ(schedule.deadline, 25 * ms);
}

// The generator's cycle (`run_frame_loop`, as the data stream runs it) on a fake clock: each frame
// takes its work time, waits jump the clock, and scripted changes happen at their times (during a
// frame they apply when it ends). Records when each frame started. A consumer call may take the
// frame lock: it gets it at once unless the generator holds it, then when the generator lets go;
// the generator's next frame waits while a call holds it. No wait may hold the frame lock.
class fake_generator {
public:
    using change = std::pair<int64_t, std::function<void(fake_generator&)>>;

    fake_generator(int64_t start, std::optional<int64_t> period, std::size_t frames, std::vector<change> changes = {})
        : clock_(start), period_(period), frame_limit_(frames), changes_(std::move(changes))
    {
    }

    // Frame i takes work[i] (the last entry for later frames).
    std::vector<int64_t> work{ms};
    bool trigger_mode_on = false;

    std::vector<int64_t> run()
    {
        run_frame_loop(*this);
        EXPECT_FALSE(locked_);
        EXPECT_EQ(waits_under_lock_, 0) << "waits with the frame lock held";
        return starts_;
    }
    std::vector<int64_t> run_from_start()
    {
        auto const start = clock_;
        auto times = run();
        for (auto& t : times)
            t -= start;
        return times;
    }
    int64_t clock() const { return clock_; }
    int spins = 0;
    int sleeps = 0;

    // Changes a script can make.
    static change set_period(int64_t at, std::optional<int64_t> period)
    {
        return {at, [period](fake_generator& g) { g.period_ = period; }};
    }
    static change trigger(int64_t at)
    {
        return {at, [](fake_generator& g) { g.trigger_pending_ = true; }};
    }
    // As the data stream's setter: switching trigger mode on drops a pending trigger.
    static change trigger_mode(int64_t at, bool on)
    {
        return {at, [on](fake_generator& g) { g.switch_trigger_mode(on); }};
    }
    // Trigger mode on and a trigger at once, before the generator can see the switch.
    static change trigger_mode_on_and_trigger(int64_t at)
    {
        return {at, [](fake_generator& g) {
                    g.switch_trigger_mode(true);
                    g.trigger_pending_ = true;
                }};
    }
    static change stop(int64_t at)
    {
        return {at, [](fake_generator& g) { g.stop_ = true; }};
    }
    // A consumer call asks for the frame lock and keeps it for `hold`.
    static change take_lock(int64_t at, int64_t hold)
    {
        return {at, [hold](fake_generator& g) {
                    if (g.locked_)
                        g.waiting_calls_.push_back(hold);
                    else
                        g.grant_lock(hold);
                }};
    }
    // When each call got the frame lock.
    std::vector<int64_t> lock_grants;

    // --- the hooks of run_frame_loop ---
    bool stop_requested() const { return stop_; }
    bool trigger_mode() const { return trigger_mode_on; }
    void clear_trigger_pending() { trigger_pending_ = false; }
    void wait_for_trigger()
    {
        waits_under_lock_ += locked_;
        while (trigger_mode_on && !trigger_pending_ && !stop_)
            if (!apply_next())
                stop_ = true; // nothing more will come
    }
    std::optional<int64_t> period() const { return period_; }
    void wait_for_valid_rate()
    {
        waits_under_lock_ += locked_;
        advance_to(clock_ + 100 * ms);
    }
    int64_t now() const { return clock_; }
    void lock_frame()
    {
        EXPECT_FALSE(locked_);
        while (clock_ < held_until_ && !stop_)
            advance_to(held_until_);
        locked_ = true;
    }
    void unlock_frame()
    {
        locked_ = false;
        for (auto const hold : std::exchange(waiting_calls_, {}))
            grant_lock(hold);
    }
    void deliver_frame()
    {
        EXPECT_TRUE(locked_);
        starts_.push_back(clock_);
        advance_to(clock_ + work[std::min(starts_.size(), work.size()) - 1]);
        if (starts_.size() == frame_limit_)
            stop_ = true;
    }
    void spin_until(int64_t time)
    {
        waits_under_lock_ += locked_;
        if (stop_)
            return;
        ++spins;
        advance_to(time);
    }
    template <class F>
    void sleep_until(int64_t time, F woken)
    {
        waits_under_lock_ += locked_;
        if (stop_)
            return;
        ++sleeps;
        while (clock_ < time && !stop_) {
            if (next_ == changes_.size() || changes_[next_].first >= time) {
                clock_ = time;
                return;
            }
            apply_next();
            if (woken())
                return;
        }
    }

private:
    // Calls take the frame lock one after the other.
    void grant_lock(int64_t hold)
    {
        auto const at = std::max(clock_, held_until_);
        lock_grants.push_back(at);
        held_until_ = at + hold;
    }
    void switch_trigger_mode(bool on)
    {
        if (on && !trigger_mode_on)
            trigger_pending_ = false;
        trigger_mode_on = on;
    }
    bool apply_next()
    {
        if (next_ == changes_.size())
            return false;
        auto& [at, apply] = changes_[next_++];
        clock_ = std::max(clock_, at);
        apply(*this);
        return true;
    }
    void advance_to(int64_t time)
    {
        while (next_ < changes_.size() && changes_[next_].first <= time && !stop_)
            apply_next();
        clock_ = std::max(clock_, time);
    }

    int64_t clock_;
    std::optional<int64_t> period_;
    std::size_t frame_limit_;
    std::vector<change> changes_;
    std::size_t next_ = 0;
    std::vector<int64_t> starts_;
    bool trigger_pending_ = false;
    bool stop_ = false;
    bool locked_ = false;
    int waits_under_lock_ = 0;
    int64_t held_until_ = 0;                // a call holds the frame lock until then
    std::vector<int64_t> waiting_calls_;    // hold times of calls waiting for the generator
};

using times = std::vector<int64_t>;
using G = fake_generator;

TEST(GeneratorCycle, FirstFramesAfterAStartFollowThePeriod)
{
    // The first frame at once, the second one period after the start, whatever each frame takes.
    constexpr int64_t p = 33'333'333; // 30 frames per second
    for (int64_t work : {int64_t{0}, ms, 5 * ms, 30 * ms}) {
        fake_generator g(1000 * s, p, 5);
        g.work = {work};
        EXPECT_EQ(g.run_from_start(), (times{0, p, 2 * p, 3 * p, 4 * p})) << "work " << work;
    }
    // A late frame does not move the later deadlines: the next follow at once until caught up.
    fake_generator late(0, 10 * ms, 6);
    late.work = {ms, 35 * ms, ms};
    EXPECT_EQ(late.run(), (times{0, 10 * ms, 45 * ms, 46 * ms, 47 * ms, 50 * ms}));
}

TEST(GeneratorCycle, SpinsUnder10MsAndSleepsFrom10Ms)
{
    fake_generator fast(0, 5 * ms, 4);
    EXPECT_EQ(fast.run(), (times{0, 5 * ms, 10 * ms, 15 * ms}));
    EXPECT_EQ(fast.spins, 3);
    EXPECT_EQ(fast.sleeps, 0);
    fake_generator slow(0, 10 * ms, 4);
    EXPECT_EQ(slow.run(), (times{0, 10 * ms, 20 * ms, 30 * ms}));
    EXPECT_EQ(slow.spins, 0);
    EXPECT_EQ(slow.sleeps, 3);
    // A period under 10 ms set during a frame of a 10 s schedule: the deadline after that frame
    // is re-planned with the short period and spun towards, not slept towards the old one.
    fake_generator raised(0, 10 * s, 4, {G::set_period(10 * s + ms / 2, 5 * ms)});
    EXPECT_EQ(raised.run(), (times{0, 10 * s, 10 * s + 5 * ms, 10 * s + 10 * ms}));
    EXPECT_EQ(raised.spins, 2);
    EXPECT_EQ(raised.sleeps, 1);
}

TEST(GeneratorCycle, AStretchWithoutAValidRateStartsANewSchedule)
{
    // No valid rate from 15 ms (during the wait for frame 2) until 250 ms: no frame at 20 ms; the
    // wait for a valid rate looks again every 100 ms, so frames resume at 320 ms, then one period
    // apart.
    fake_generator g(0, 10 * ms, 5, {G::set_period(15 * ms, std::nullopt), G::set_period(250 * ms, 10 * ms)});
    EXPECT_EQ(g.run(), (times{0, 10 * ms, 320 * ms, 330 * ms, 340 * ms}));
    // No valid rate at the start.
    fake_generator from_start(0, std::nullopt, 3, {G::set_period(50 * ms, 40 * ms)});
    EXPECT_EQ(from_start.run(), (times{100 * ms, 140 * ms, 180 * ms}));
}

TEST(GeneratorCycle, TriggeredFramesAndTheReturnToFreeRun)
{
    constexpr int64_t p = 33 * ms;
    // Each trigger releases one frame without pacing after it; a trigger during a frame is lost.
    // Trigger mode switched off after a minute releases a frame at once and free run goes on one
    // period after it, not with a burst catching up the schedule.
    fake_generator g(0, p, 5,
        {G::trigger(50 * ms), G::trigger(60 * ms), G::trigger(60 * ms + ms / 2), G::trigger_mode(60 * s, false)});
    g.trigger_mode_on = true;
    EXPECT_EQ(g.run(), (times{50 * ms, 60 * ms, 60 * s, 60 * s + p, 60 * s + 2 * p}));

    // Trigger mode switched off while a triggered frame is made: the next frame one period later.
    fake_generator off(0, p, 3, {G::trigger(100 * ms), G::trigger_mode(100 * ms + ms / 2, false)});
    off.trigger_mode_on = true;
    EXPECT_EQ(off.run(), (times{100 * ms, 133 * ms, 166 * ms}));
}

TEST(GeneratorCycle, TriggerModeSwitchedOnDuringFreeRun)
{
    struct row {
        char const* what;
        int64_t period;
        std::vector<int64_t> work;
        std::vector<G::change> changes;
        times expected;
        bool started_in_trigger_mode = false;
    };
    row const rows[] = {
        // The wait for the deadline at 100 s ends at the switch; the trigger gives a frame at once.
        {"during a long wait, a trigger later", 100 * s, {ms}, {G::trigger_mode(1 * s, true), G::trigger(2 * s)},
            {0, 2 * s}},
        {"during a long wait, the trigger right after it", 100 * s, {ms}, {G::trigger_mode_on_and_trigger(1 * s)},
            {0, 1 * s}},
        // Free run from a trigger wait ended by switching trigger mode off, then on again.
        {"after a free-run frame released from a trigger wait", 100 * s, {ms},
            {G::trigger_mode(1 * s, false), G::trigger_mode_on_and_trigger(2 * s)}, {1 * s, 2 * s}, true},
        // The free-run frame being made is delivered, then the trigger's frame follows.
        {"while a free-run frame is made", 100 * s, {10 * ms, ms}, {G::trigger_mode_on_and_trigger(5 * ms)},
            {0, 10 * ms}},
        // Triggers sent in free run are dropped by the switch.
        {"a trigger sent in free run gives no frame", 100 * ms, {ms},
            {G::trigger(150 * ms), G::trigger_mode(160 * ms, true), G::trigger(1 * s)}, {0, 100 * ms, 1 * s}},
        // A short period is spun out, then the next cycle waits for the trigger.
        {"during a short wait", 5 * ms, {ms}, {G::trigger_mode(2 * ms, true), G::trigger(1 * s)}, {0, 1 * s}},
    };
    for (auto const& r : rows) {
        fake_generator g(0, r.period, r.expected.size(), r.changes);
        g.work = r.work;
        g.trigger_mode_on = r.started_in_trigger_mode;
        EXPECT_EQ(g.run(), r.expected) << r.what;
        EXPECT_LT(g.clock(), 10 * s) << r.what;
    }
}

TEST(GeneratorCycle, RateChanges)
{
    struct row {
        char const* what;
        int64_t period;
        std::vector<G::change> changes;
        times expected;
        std::vector<int64_t> work{ms};
    };
    row const rows[] = {
        // A lower rate: from the deadline after the next frame on.
        {"lower rate during a frame", 10 * ms, {G::set_period(10 * ms + ms / 2, 20 * ms)},
            {0, 10 * ms, 20 * ms, 40 * ms, 60 * ms}},
        {"lower rate during a wait", 10 * ms, {G::set_period(5 * ms, 20 * ms)}, {0, 10 * ms, 20 * ms, 40 * ms, 60 * ms}},
        // A higher rate set while a frame is made re-plans the deadline after it from that frame.
        {"higher rate during a frame", 20 * ms, {G::set_period(20 * ms + ms / 2, 10 * ms)},
            {0, 20 * ms, 30 * ms, 40 * ms, 50 * ms}},
        {"higher rate during a frame of a long period", 100 * s, {G::set_period(5 * ms, 33 * ms)},
            {0, 33 * ms, 66 * ms, 99 * ms, 132 * ms}, {10 * ms}},
        {"higher rate during a frame that outlasts the new period: at once, then a new schedule", 100 * s,
            {G::set_period(5 * ms, 20 * ms)}, {0, 50 * ms, 70 * ms, 90 * ms, 110 * ms}, {50 * ms, ms}},
        // A higher rate during a wait re-plans the pending deadline from the last frame.
        {"higher rate during a long wait", 1 * s, {G::set_period(100 * ms, 200 * ms)},
            {0, 200 * ms, 400 * ms, 600 * ms, 800 * ms}},
        {"higher rate after its period has passed: at once, then a new schedule", 100 * s,
            {G::set_period(5 * s, 33 * ms)}, {0, 5 * s, 5 * s + 33 * ms, 5 * s + 66 * ms, 5 * s + 99 * ms}},
        {"a lower rate before a higher one during the same wait", 10 * s,
            {G::set_period(1 * s, 20 * s), G::set_period(2 * s, 500 * ms)}, {0, 2 * s, 2500 * ms, 3 * s, 3500 * ms}},
    };
    for (auto const& r : rows) {
        fake_generator g(0, r.period, 5, r.changes);
        g.work = r.work;
        EXPECT_EQ(g.run(), r.expected) << r.what;
    }
}

// A consumer call that takes the frame lock waits for a frame being made, never for the deadline
// after it, and the frames keep their schedule: one the call holds up comes late, the next one on
// time.
TEST(GeneratorCycle, ACallGetsTheFrameLockOutsideTheFrameWithoutMovingTheSchedule)
{
    struct row {
        char const* what;
        int64_t period;
        std::vector<int64_t> work;
        std::vector<G::change> changes;
        times frames;
        times grants;
    };
    row const rows[] = {
        {"during a long wait: at once", 10 * s, {ms}, {G::take_lock(1 * s, ms)}, {0, 10 * s, 20 * s}, {1 * s}},
        {"during a spin: at once", 5 * ms, {ms}, {G::take_lock(2 * ms, ms / 2)}, {0, 5 * ms, 10 * ms}, {2 * ms}},
        {"during a frame: when it is delivered", 100 * ms, {10 * ms}, {G::take_lock(5 * ms, ms)},
            {0, 100 * ms, 200 * ms}, {10 * ms}},
        {"held across a deadline: that frame late, the next one on time", 100 * ms, {ms},
            {G::take_lock(50 * ms, 80 * ms)}, {0, 130 * ms, 200 * ms, 300 * ms}, {50 * ms}},
        {"two calls one after the other during a wait", 1 * s, {ms},
            {G::take_lock(100 * ms, 10 * ms), G::take_lock(105 * ms, 10 * ms)}, {0, 1 * s, 2 * s},
            {100 * ms, 110 * ms}},
        {"during a trigger wait: at once", 100 * s, {ms},
            {G::trigger_mode(1 * s, true), G::take_lock(2 * s, ms), G::trigger(3 * s)}, {0, 3 * s}, {2 * s}},
    };
    for (auto const& r : rows) {
        fake_generator g(0, r.period, r.frames.size(), r.changes);
        g.work = r.work;
        EXPECT_EQ(g.run(), r.frames) << r.what;
        EXPECT_EQ(g.lock_grants, r.grants) << r.what;
    }
}

TEST(GeneratorCycle, StopEndsALongWaitAtOnce)
{
    fake_generator g(0, 100 * s, 10, {G::stop(1 * s)});
    EXPECT_EQ(g.run(), (times{0}));
    EXPECT_EQ(g.clock(), 1 * s);
}

} // namespace
