#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace tarnwick::test {

// Runs the Qt event loop (and so the main queue) until `done` or the time runs out.
inline bool processEventsUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs whatever is queued now, and what that queues in turn.
inline void drainEvents() {
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
}

} // namespace tarnwick::test
