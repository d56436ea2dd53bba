#pragma once

#include "platform/MainQueue.h"

namespace tarnwick::ui {

// The main queue on Qt's event loop: tasks run on the application's thread in posting order.
class QtMainQueue final : public MainQueue {
public:
    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;
    bool isMainThread() const noexcept override;
};

} // namespace tarnwick::ui
