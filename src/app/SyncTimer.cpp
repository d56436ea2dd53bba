/*
 * Implements the repeating main-queue timer as a chain of one-shot postAfter calls that share one
 * State. Each posted callback holds the State only weakly, so destroying the timer drops the last
 * strong reference and any pending callback returns without ticking.
 */
#include "app/SyncTimer.h"

#include "platform/MainQueue.h"

namespace tarnwick {
namespace {

class MainQueueTimer final : public RepeatingTimer {
public:
    MainQueueTimer(std::chrono::seconds interval, std::function<void()> tick)
        : state_(std::make_shared<State>(State{interval, std::move(tick), {}, {}})) {
        schedule(state_);
    }
    Date nextFireDate() const override { return state_->nextFire; }

private:
    struct State {
        std::chrono::seconds interval;
        std::function<void()> tick;
        Date nextFire;
        std::chrono::steady_clock::time_point nextDue;
    };

    // Due times step by whole intervals, so a late tick does not push the later ones back.
    static void schedule(const std::shared_ptr<State>& state) {
        const auto steadyNow = std::chrono::steady_clock::now();
        // A zero time point marks the first scheduling, so the first due time is one interval from
        // now.
        if (state->nextDue == std::chrono::steady_clock::time_point{})
            state->nextDue = steadyNow;
        // Steps by whole intervals past now: with 60 s, due at 60 and handled late at 185, due
        // moves to 120, 180, then 240, skipping the missed ticks.
        do
            state->nextDue += state->interval;
        while (state->nextDue <= steadyNow);
        state->nextFire =
            std::chrono::system_clock::now() +
            std::chrono::duration_cast<std::chrono::system_clock::duration>(state->nextDue - steadyNow);
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(state->nextDue - steadyNow);
        MainQueue::shared().postAfter(delay, [weak = std::weak_ptr(state)] {
            const auto alive = weak.lock();
            if (!alive)
                return;
            // Rescheduled before the tick, so nextFireDate already reports the following due time
            // while tick runs.
            schedule(alive);
            alive->tick();
        });
    }

    std::shared_ptr<State> state_;
};

} // namespace

std::unique_ptr<RepeatingTimer> makeMainQueueTimer(std::chrono::seconds interval,
                                                   std::function<void()> tick) {
    return std::make_unique<MainQueueTimer>(interval, std::move(tick));
}

} // namespace tarnwick
