#include "virtual_camera/frame_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using VirtualCamera::pacing_step;
using VirtualCamera::plan_pacing;
using kind = pacing_step::wait_kind;

constexpr int64_t ms = 1'000'000;

TEST(FramePacing, OneStepTable)
{
    struct row {
        char const* what;
        int64_t deadline, period, now;
        bool triggered;
        pacing_step expected;
    };
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    row const rows[] = {
        {"sleep until the deadline", 100 * ms, 10 * ms, 95 * ms, false, {kind::sleep, 100 * ms, 110 * ms}},
        {"exactly 10 ms sleeps", 100 * ms, 10'000'000, 95 * ms, false, {kind::sleep, 100 * ms, 110 * ms}},
        {"just under 10 ms spins", 100 * ms, 9'999'999, 95 * ms, false, {kind::spin, 100 * ms, 100 * ms + 9'999'999}},
        {"5 ms spins", 100 * ms, 5 * ms, 97 * ms, false, {kind::spin, 100 * ms, 105 * ms}},
        {"deadline reached: no wait", 100 * ms, 33 * ms, 100 * ms, false, {kind::none, 0, 133 * ms}},
        {"late frame keeps the schedule", 100 * ms, 33 * ms, 250 * ms, false, {kind::none, 0, 133 * ms}},
        {"triggered frame re-bases", 100 * ms, 33 * ms, 5000 * ms, true, {kind::none, 0, 5033 * ms}},
        {"triggered frame before its deadline", 100 * ms, 33 * ms, 50 * ms, true, {kind::none, 0, 83 * ms}},
        {"huge period saturates", 100 * ms, max, 50 * ms, false, {kind::sleep, 100 * ms, max}},
        {"huge period after a trigger saturates", 100 * ms, max, 50 * ms, true, {kind::none, 0, max}},
    };
    for (auto const& r : rows)
        EXPECT_EQ(plan_pacing(r.deadline, r.period, r.now, r.triggered), r.expected) << r.what;
}

// Runs the generator's cycle against a fake clock: frame i starts, takes `work[i]` ns, then the
// pacing waits. Returns the frame start times. The first deadline is start + period.
struct cycle {
    int64_t work = ms;
    bool triggered = false;
    int64_t trigger_wait = 0; // time spent waiting for the trigger before the frame
    int64_t period = 0; // 0: the run's period
};

std::vector<int64_t> run(int64_t period, std::vector<cycle> const& cycles)
{
    int64_t now = 0;
    int64_t deadline = period;
    std::vector<int64_t> starts;
    for (auto const& c : cycles) {
        now += c.trigger_wait;
        starts.push_back(now);
        now += c.work;
        auto const p = c.period ? c.period : period;
        auto const step = plan_pacing(deadline, p, now, c.triggered);
        if (step.wait != kind::none)
            now = std::max(now, step.wait_until);
        deadline = step.next_deadline;
    }
    return starts;
}

TEST(FramePacing, ScheduleOverSeveralFrames)
{
    // First frame at once, then a fixed schedule whatever each frame takes.
    EXPECT_EQ(run(33 * ms, {{ms}, {20 * ms}, {ms}, {5 * ms}}), (std::vector<int64_t>{0, 33 * ms, 66 * ms, 99 * ms}));
    // A late frame does not move later deadlines: the next frames follow at once until caught up.
    EXPECT_EQ(run(10 * ms, {{ms}, {35 * ms}, {ms}, {ms}, {ms}, {ms}}),
        (std::vector<int64_t>{0, 10 * ms, 45 * ms, 46 * ms, 47 * ms, 50 * ms}));
    // A rate change takes effect from the deadline after the next frame.
    EXPECT_EQ(run(10 * ms, {{ms}, {ms, false, 0, 20 * ms}, {ms, false, 0, 20 * ms}, {ms}}),
        (std::vector<int64_t>{0, 10 * ms, 20 * ms, 40 * ms}));
}

TEST(FramePacing, TriggerWaitThenFreeRunDoesNotBurst)
{
    // A cycle that waited a minute for a trigger (then trigger mode went off) counts as
    // triggered: its schedule starts from that frame, so free run goes on one period later
    // instead of catching up 1800 frames.
    auto const starts = run(33 * ms, {{ms}, {ms, true, 60'000 * ms}, {ms}, {ms}, {ms}});
    EXPECT_EQ(starts[1], 60'033 * ms);
    EXPECT_EQ(starts[2], 60'034 * ms); // the frame after the triggered one follows at once
    EXPECT_EQ(starts[3], 60'067 * ms); // ... and the schedule runs from the triggered frame
    EXPECT_EQ(starts[4], 60'100 * ms);
}

} // namespace
