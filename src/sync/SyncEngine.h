#pragma once

#include "platform/ChangeNotifier.h"
#include "sync/SyncRunControl.h"

namespace tarnwick {

// Posted (on the main thread) when a sync the user asked for has finished; not for a request that
// was folded into a running sync.
inline constexpr const char* kUserInitiatedSyncFinishedNotification = "Tarnwick.UserInitiatedSyncFinished";
struct UserInitiatedSyncFinished {};

// The process's run control. The application layer configures it once at start-up, on the main
// thread, before the first request; every request of the application ends here.
namespace SyncEngine {

void configure(SyncRunControl::Environment environment);
// The configured control; throws Error when configure() was not called.
SyncRunControl& shared();

// Shorthands for the shared control's operations.
void run(SyncRunControl::Completion completion);
void triggerSync();
void runWithConfig(std::optional<AppGroupConfig> config, std::optional<Uuid> accountId,
                   std::optional<std::filesystem::path> syncBase, SyncRunControl::Completion completion);

// Observers of kUserInitiatedSyncFinishedNotification.
ChangeNotifier<UserInitiatedSyncFinished>& userInitiatedSyncFinished();

} // namespace SyncEngine

// The menu's "Sync now": runs, posts kUserInitiatedSyncFinishedNotification when `userInitiated` and
// the request was not folded into a running sync, then hands the message to `completion`.
void syncNow(bool userInitiated, SyncRunControl::Completion completion = nullptr);
// The same against a given control (tests).
void syncNow(SyncRunControl& control, bool userInitiated, SyncRunControl::Completion completion);

} // namespace tarnwick
