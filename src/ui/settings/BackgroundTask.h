#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>

namespace tarnwick::ui {

// Runs `work` on Qt's thread pool and hands its result to `done` on the main thread, unless `context`
// was destroyed first. `work` must capture values only: it may outlive the window that started it.
template <typename Result>
void runInBackground(QObject* context, std::function<Result()> work, std::function<void(Result)> done) {
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        done(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace tarnwick::ui
