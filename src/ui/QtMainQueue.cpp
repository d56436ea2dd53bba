#include "ui/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace tarnwick::ui {

void QtMainQueue::post(Task task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(std::chrono::milliseconds delay, Task task) {
    // A single-shot timer belongs to the thread that starts it, so it is started on the main thread.
    post([delay, task = std::move(task)]() mutable {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(task));
    });
}

bool QtMainQueue::isMainThread() const noexcept {
    const auto* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

} // namespace tarnwick::ui
