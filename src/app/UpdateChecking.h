#pragma once

#include <functional>

namespace tarnwick {

// The part of the update checker the application's life uses: the menu-state callback (installed
// first), the start of the periodic checks at launch and their end at shutdown. Main thread.
class UpdateChecking {
public:
    virtual ~UpdateChecking() = default;
    virtual void setOnMenuStateDidChange(std::function<void()> callback) = 0;
    virtual void start() = 0;
    // No further periodic checks; a fetch under way still ends normally.
    virtual void stop() = 0;
};

} // namespace tarnwick
