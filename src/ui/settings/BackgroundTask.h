#pragma once

#include "platform/Error.h"

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick::ui {

// What a background task ended with: its result, or the message of what it threw.
template <typename Result> struct BackgroundOutcome {
    std::optional<Result> result;
    std::string failure;
};

// Runs `work` on Qt's thread pool and hands its result to `done` on the main thread, unless `context`
// was destroyed first. Whatever `work` throws ends in `failed` with its message, never in a crash.
// `work` must capture values only: it may outlive the window that started it.
template <typename Result>
void runInBackground(QObject* context, std::function<Result()> work, std::function<void(Result)> done,
                     std::function<void(const std::string&)> failed) {
    auto* watcher = new QFutureWatcher<BackgroundOutcome<Result>>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, done = std::move(done), failed = std::move(failed)] {
                         auto outcome = watcher->result();
                         watcher->deleteLater();
                         if (outcome.result)
                             done(std::move(*outcome.result));
                         else
                             failed(outcome.failure);
                     });
    watcher->setFuture(QtConcurrent::run([work = std::move(work)] {
        BackgroundOutcome<Result> outcome;
        try {
            outcome.result.emplace(work());
        } catch (const Error& error) {
            outcome.failure = error.message();
        } catch (const std::exception& error) {
            outcome.failure = error.what();
        } catch (...) {
            outcome.failure = "An unexpected failure stopped the operation.";
        }
        return outcome;
    }));
}

} // namespace tarnwick::ui
