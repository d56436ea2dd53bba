#include "platform/MainQueue.h"

#include "platform/EventLoop.h"

namespace tarnwick {
namespace {
MainQueue* installedQueue = nullptr;
}

MainQueue& MainQueue::shared() {
    if (installedQueue == nullptr) {
        // A process that installed nothing (a test, a short CLI command) gets an event loop owned by
        // the thread that first asked.
        static EventLoop fallback;
        installedQueue = &fallback;
    }
    return *installedQueue;
}

void MainQueue::install(MainQueue* queue) noexcept {
    installedQueue = queue;
}

} // namespace tarnwick
