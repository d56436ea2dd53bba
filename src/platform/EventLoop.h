#pragma once

#include "platform/MainQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace tarnwick {

// A small main-queue event loop for the CLI and the tests. The thread that creates it is its main
// thread; only that thread may run it.
class EventLoop final : public MainQueue {
public:
    EventLoop();

    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;
    bool isMainThread() const noexcept override;

    // Runs ready tasks (and timers that come due) until nothing is ready or pending; returns the
    // number of tasks run. Delayed tasks are waited for.
    size_t runUntilIdle();
    // Runs tasks until `done()` is true or `limit` passes; returns whether `done()` became true.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Runs tasks until stop() is called from any thread.
    void run();
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    // Waits until a task is ready (or `deadline`) and runs it; false when none ran.
    bool runOne(Clock::time_point deadline);
    bool hasWorkLocked() const noexcept;

    std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::multimap<Clock::time_point, Task> delayed_;
    bool stopRequested_ = false;
};

} // namespace tarnwick
