/*
 * Runs posted tasks on the thread that created the loop. post and postAfter add to a FIFO deque or
 * a time-ordered multimap under one mutex and then wake any waiter. runOne, which every run mode
 * calls, moves due timers into the deque and runs the front task with the lock released.
 * runUntilIdle, runUntil and run differ only in the deadline they give runOne and in when they
 * stop.
 */
#include "platform/EventLoop.h"

namespace tarnwick {

EventLoop::EventLoop() : owner_(std::this_thread::get_id()) {}

void EventLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void EventLoop::postAfter(std::chrono::milliseconds delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        delayed_.emplace(Clock::now() + delay, std::move(task));
    }
    wake_.notify_all();
}

bool EventLoop::isMainThread() const noexcept {
    return std::this_thread::get_id() == owner_;
}

bool EventLoop::hasWorkLocked() const noexcept {
    return !ready_.empty() || !delayed_.empty();
}

bool EventLoop::runOne(Clock::time_point deadline) {
    Task task;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto now = Clock::now();
            // Due timers join the ready queue in due-time order; the multimap keeps equal times in
            // insertion order.
            while (!delayed_.empty() && delayed_.begin()->first <= now) {
                ready_.push_back(std::move(delayed_.begin()->second));
                delayed_.erase(delayed_.begin());
            }
            if (!ready_.empty())
                break;
            if (stopRequested_ || now >= deadline)
                return false;
            auto wakeAt = deadline;
            if (!delayed_.empty() && delayed_.begin()->first < wakeAt)
                wakeAt = delayed_.begin()->first;
            // Sleeps until the earlier of the deadline and the next timer, or until a post or stop
            // wakes it; a spurious wake just loops.
            wake_.wait_until(lock, wakeAt);
        }
        task = std::move(ready_.front());
        ready_.pop_front();
    }
    // Runs outside the lock, so a task can post more work without deadlocking.
    task();
    return true;
}

size_t EventLoop::runUntilIdle() {
    size_t count = 0;
    for (;;) {
        Clock::time_point deadline;
        {
            std::lock_guard lock(mutex_);
            if (!hasWorkLocked())
                return count;
            // With ready work the deadline is now, so runOne does not wait; otherwise it waits
            // exactly until the first timer, e.g. 200 ms for a timer due in 200 ms.
            deadline = delayed_.empty() || !ready_.empty() ? Clock::now() : delayed_.begin()->first;
        }
        if (runOne(deadline))
            ++count;
    }
}

bool EventLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        // Wakes at least every 50 ms to re-check done(), which may turn true without any task
        // being posted.
        runOne(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
    }
    return true;
}

void EventLoop::run() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = false;
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_)
                return;
        }
        runOne(Clock::now() + std::chrono::hours(1));
    }
}

void EventLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

} // namespace tarnwick
