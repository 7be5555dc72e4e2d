#pragma once

// The frame schedule of the generator thread and the cycle the thread runs, over hooks for the
// clock, the waits and the frame itself (the data stream supplies real ones, tests a fake clock).
//
// Free-run frames are due on a fixed schedule: after each frame the thread waits for the next
// deadline and moves it one period on, so that a late frame does not shift the later ones. A
// frame that starts a schedule (the first after a start, the first after a time without a valid
// frame rate, and every frame whose cycle waited for a trigger) comes at once and the next one is
// due one period after it. A lower rate read after a frame sets the spacing from the deadline after
// the next frame on; a higher rate, set while a frame is made or while the thread waits for the
// deadline after it, re-plans that deadline from the last frame with the new period (at once when
// that time has passed, which starts a schedule from then, without a burst).
//
// Trigger mode switched on ends a wait for a deadline: the next cycle waits for a trigger. A
// trigger that comes while a triggered frame is made or paced is dropped at the next cycle start;
// one sent in free run is dropped when trigger mode goes on (the data stream's setter does that),
// so a trigger sent after switching trigger mode on always releases a frame, also while the last
// free-run frame is still made or paced.
//
// The frame lock covers the making and delivery of a frame only, never a wait (for a trigger, a
// valid rate or a deadline): a call that takes it waits at most for the frame being made. A call
// still holding it when a frame is due makes that frame late; the frames after it keep the
// schedule.

#include <cstdint>
#include <optional>

namespace VirtualCamera {

// Periods up to this many nanoseconds (under 10 ms) are waited out by spinning on the clock.
inline constexpr int64_t spin_period_limit_ns = 9'999'999;

// `time` + `period` without overflow.
int64_t add_period(int64_t time, int64_t period) noexcept;

enum class wait_kind : uint8_t { none, spin, sleep };

// How to wait at `now` for `deadline` with frame period `period`: not at all once it has come;
// spinning for a period under 10 ms when the deadline is at most that far; else sleeping (a
// deadline still planned with a longer period is slept towards, not spun towards).
wait_kind pacing_wait(int64_t deadline, int64_t period, int64_t now) noexcept;

struct frame_schedule {
    int64_t slot = 0;     // when the last frame was due (steady-clock nanoseconds)
    int64_t deadline = 0; // when the next frame is due

    // A new schedule from a frame at `now`.
    void rebase(int64_t now, int64_t period) noexcept;
    // Re-plans the pending deadline from the last frame for a `period` shorter than the one it was
    // planned with; at `now` when that time has passed. False, and nothing changes, otherwise.
    bool replan(int64_t period, int64_t now) noexcept;
    // The pending deadline has come: it is the new slot, and the next one follows `period` later.
    void advance(int64_t period) noexcept;
};

// The generator's cycle, until a stop. `Hooks` supplies:
//   bool stop_requested(); bool trigger_mode(); void clear_trigger_pending();
//   void wait_for_trigger();       while trigger mode is on and no trigger or stop arrived
//                                  (switching trigger mode on drops a pending trigger)
//   std::optional<int64_t> period(); the frame period now; none while the rate allows no frames
//   void wait_for_valid_rate();    a while, or until a stop
//   int64_t now();                 the steady clock in nanoseconds
//   void lock_frame(); void unlock_frame(); held across one frame, let go before its pacing
//   void deliver_frame();          one frame from the source to the output queue
//   void spin_until(int64_t time); until the clock reaches `time` or a stop
//   template <class F> void sleep_until(int64_t time, F woken); until `time`, a stop or `woken()`
//                                  (looked at again whenever the rate or trigger mode changes)
// Exceptions of the hooks pass to the caller, with the frame lock released.
template <class Hooks>
void run_frame_loop(Hooks& hooks);

// --- implementation --------------------------------------------------------------------------

namespace detail {

template <class Hooks>
void pace_frame(Hooks& hooks, frame_schedule& schedule, int64_t period)
{
    // A higher rate set while the frame was made counts from that frame, as one set during the
    // wait does: the deadline planned with the longer period is not waited out.
    schedule.replan(period, hooks.now());
    std::optional<int64_t> seen = period;
    for (;;) {
        auto const wait = pacing_wait(schedule.deadline, period, hooks.now());
        if (wait == wait_kind::none)
            break;
        if (wait == wait_kind::spin) {
            hooks.spin_until(schedule.deadline);
            break;
        }
        hooks.sleep_until(schedule.deadline, [&] { return hooks.trigger_mode() || hooks.period() != seen; });
        // Trigger mode on: the next cycle waits for a trigger and starts a schedule from it.
        if (hooks.stop_requested() || hooks.trigger_mode())
            return;
        // Woken by a rate change, or the deadline came (the next round sees which).
        seen = hooks.period();
        if (seen && schedule.replan(*seen, hooks.now()))
            period = *seen;
    }
    schedule.advance(period);
}

} // namespace detail

template <class Hooks>
void run_frame_loop(Hooks& hooks)
{
    struct frame_lock {
        Hooks& hooks;
        explicit frame_lock(Hooks& h) : hooks(h) { hooks.lock_frame(); }
        ~frame_lock() { hooks.unlock_frame(); }
        frame_lock(frame_lock const&) = delete;
        frame_lock& operator=(frame_lock const&) = delete;
    };

    frame_schedule schedule;
    // The next frame starts a schedule: the first one, and the first after a time without a valid
    // frame rate.
    bool rebase = true;
    // The last cycle was released by a trigger: a trigger that came since (while its frame was
    // made or paced) is dropped. After a free-run cycle a pending trigger was sent after trigger
    // mode went on, and it releases the next frame.
    bool after_trigger = false;
    while (!hooks.stop_requested()) {
        if (after_trigger)
            hooks.clear_trigger_pending();
        bool const waited_for_trigger = hooks.trigger_mode();
        if (waited_for_trigger)
            hooks.wait_for_trigger();
        // Not when trigger mode going off ended the wait: that frame is a free-run one.
        after_trigger = waited_for_trigger && hooks.trigger_mode();
        if (hooks.stop_requested())
            break;
        auto const period = hooks.period();
        if (!period) {
            // A rate of 0, below or NaN allows no frames; it may become valid again.
            hooks.wait_for_valid_rate();
            rebase = true;
            continue;
        }

        {
            // A schedule starts when its first frame is made, also one that waited for the lock.
            frame_lock const lock(hooks);
            if (rebase || waited_for_trigger)
                schedule.rebase(hooks.now(), *period);
            rebase = false;
            hooks.deliver_frame();
        }
        auto const next_period = hooks.period();
        if (!next_period) {
            rebase = true;
            continue;
        }
        // In trigger mode the next cycle waits for its trigger instead.
        if (!hooks.trigger_mode())
            detail::pace_frame(hooks, schedule, *next_period);
    }
}

} // namespace VirtualCamera
