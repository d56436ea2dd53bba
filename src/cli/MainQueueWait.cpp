/*
 * Runs the installed EventLoop in one-hour slices until the predicate holds; a slice that ends
 * without it simply starts another.
 */
#include "cli/MainQueueWait.h"

#include "platform/EventLoop.h"

namespace tarnwick::cli {

void runMainQueueUntil(const std::function<bool()>& done) {
    auto& loop = dynamic_cast<EventLoop&>(MainQueue::shared());
    while (!loop.runUntil(done, std::chrono::hours(1))) {
    }
}

} // namespace tarnwick::cli
