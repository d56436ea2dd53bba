/*
 * Holds the process's user-sync notifier and the "sync now" wrapper around a run.
 */
#include "sync/SyncEngine.h"

#include "platform/MainQueue.h"

namespace tarnwick {

ChangeNotifier<UserInitiatedSyncFinished>& SyncEngine::userInitiatedSyncFinished() {
    static ChangeNotifier<UserInitiatedSyncFinished> notifier;
    return notifier;
}

void syncNow(SyncRunControl& control, bool userInitiated, SyncRunControl::Completion completion) {
    control.run([userInitiated, completion = std::move(completion)](std::optional<std::string> message) {
        // A message containing "already running" marks a request folded into a running sync, which
        // posts nothing; success (no message) and other failures post.
        if (userInitiated && (!message || message->find("already running") == std::string::npos))
            MainQueue::shared().post([] { SyncEngine::userInitiatedSyncFinished().notify({}); });
        if (completion)
            completion(message);
    });
}

} // namespace tarnwick
