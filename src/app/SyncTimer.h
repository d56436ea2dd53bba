#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick {

// A repeating timer on the main queue. Destroying it invalidates it: no tick runs afterwards.
class RepeatingTimer {
public:
    using Date = std::chrono::system_clock::time_point;
    virtual ~RepeatingTimer() = default;
    // When the next tick is due.
    virtual Date nextFireDate() const = 0;
};

// Makes a timer that calls `tick` on the main thread every `interval`, the first time one interval
// from now. The application takes one of these so tests can fire ticks themselves.
using RepeatingTimerFactory =
    std::function<std::unique_ptr<RepeatingTimer>(std::chrono::seconds interval, std::function<void()> tick)>;

// The real timer, on MainQueue::shared().
std::unique_ptr<RepeatingTimer> makeMainQueueTimer(std::chrono::seconds interval, std::function<void()> tick);

} // namespace tarnwick
