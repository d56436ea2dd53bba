#pragma once

#include <functional>

namespace tarnwick {

// The part of the update checker the application's launch uses: the menu-state callback (installed
// first) and the start of the periodic checks. Main thread.
class UpdateChecking {
public:
    virtual ~UpdateChecking() = default;
    virtual void setOnMenuStateDidChange(std::function<void()> callback) = 0;
    virtual void start() = 0;
};

} // namespace tarnwick
