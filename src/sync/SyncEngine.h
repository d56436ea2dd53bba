#pragma once

#include "platform/ChangeNotifier.h"
#include "sync/SyncRunControl.h"

namespace tarnwick {

// Posted (on the main thread) when a sync the user asked for has finished; not for a request that
// was folded into a running sync.
inline constexpr const char* kUserInitiatedSyncFinishedNotification = "Tarnwick.UserInitiatedSyncFinished";
struct UserInitiatedSyncFinished {};

namespace SyncEngine {
// Observers of kUserInitiatedSyncFinishedNotification.
ChangeNotifier<UserInitiatedSyncFinished>& userInitiatedSyncFinished();
} // namespace SyncEngine

// "Sync now" on the application's run control: runs, posts kUserInitiatedSyncFinishedNotification
// when `userInitiated` and the request was not folded into a running sync, then hands the message to
// `completion`.
void syncNow(SyncRunControl& control, bool userInitiated, SyncRunControl::Completion completion);

} // namespace tarnwick
