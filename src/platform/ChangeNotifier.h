#pragma once

#include <functional>
#include <map>
#include <mutex>

namespace tarnwick {

// A list of observers that a model calls after each change of its observable state. Observers are
// called on the thread that made the change (the main thread for the models that use this).
template <typename Change> class ChangeNotifier {
public:
    using Observer = std::function<void(Change)>;

    // Returns a token for unsubscribe().
    int subscribe(Observer observer) {
        std::lock_guard lock(mutex_);
        observers_.emplace(nextToken_, std::move(observer));
        return nextToken_++;
    }

    void unsubscribe(int token) {
        std::lock_guard lock(mutex_);
        observers_.erase(token);
    }

    void notify(Change change) const {
        std::map<int, Observer> current;
        {
            std::lock_guard lock(mutex_);
            current = observers_;
        }
        // Called outside the lock so an observer may subscribe or unsubscribe.
        for (const auto& [token, observer] : current)
            observer(change);
    }

private:
    mutable std::mutex mutex_;
    std::map<int, Observer> observers_;
    int nextToken_ = 1;
};

} // namespace tarnwick
