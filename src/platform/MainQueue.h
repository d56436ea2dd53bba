#pragma once

#include <chrono>
#include <functional>

namespace tarnwick {

// The main thread's queue: work posted here runs one item at a time on the thread that owns the
// status model, the accounts store and the timers. The tray application installs a Qt adapter; the
// CLI and the tests use EventLoop.
class MainQueue {
public:
    using Task = std::function<void()>;

    virtual ~MainQueue() = default;
    // Thread-safe; the task runs later on the main thread, in posting order.
    virtual void post(Task task) = 0;
    // Thread-safe; the task runs on the main thread no earlier than `delay` from now.
    virtual void postAfter(std::chrono::milliseconds delay, Task task) = 0;
    virtual bool isMainThread() const noexcept = 0;

    // The installed queue. Installing is done once at start-up, before other threads exist.
    static MainQueue& shared();
    static void install(MainQueue* queue) noexcept;
};

} // namespace tarnwick
