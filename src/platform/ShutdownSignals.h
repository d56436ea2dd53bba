#pragma once

#include <csignal>
#include <functional>
#include <thread>

namespace tarnwick {

// Turns SIGTERM and SIGINT into a task on the main queue, so that a kill or the end of a session stops
// the program the way its own Quit does (the drive detached) instead of leaving the drive mounted. The
// signals are blocked in every thread started after `block` (they inherit the mask) and taken by
// sigwait on a thread of their own; child processes start with a clean mask.
class ShutdownSignals {
public:
    // Blocks the signals in the calling thread. Call it before any thread starts: a signal that comes
    // before the handler exists then waits for it instead of ending the process.
    static void block() noexcept;

    explicit ShutdownSignals(std::function<void()> onSignal);
    ~ShutdownSignals();
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

private:
    std::thread thread_;
};

} // namespace tarnwick
