#pragma once

#include "config/Enumerations.h"
#include "platform/CancellationToken.h"
#include "platform/Error.h"
#include "platform/Uuid.h"
#include "remote/SyncRemoteClient.h"
#include "sync/SyncJournal.h"
#include "sync/SyncPlan.h"
#include "sync/SyncStatusModel.h"
#include "sync/SyncStorageIssue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::SyncEngine {

// Where a run's execution reports progress. Called on the run's thread, in order; the run forwards
// each call to the status model on the main thread.
struct SyncProgressReporter {
    std::function<void(std::int64_t completed, std::int64_t total)> fileProgress;
    std::function<void()> clearListingProgress;
};

// Everything execution needs besides the plan; fixed for one run.
struct SyncExecutionContext {
    std::filesystem::path syncBase;
    Uuid accountId;
    // What the next journal is bound to, and the journal as the run loaded it.
    JournalBinding journal;
    JournalLoadStamp journalStamp;
    std::string remotePathPrefix;
    bool secureFolderEnabled = false;
    SecureFolderKeyMode secureFolderKeyMode = SecureFolderKeyMode::autoKeychain;
    // The run's connected client: server deletions and one of the concurrent downloads and uploads.
    SyncRemoteClient* client = nullptr;
    // Opens and connects one more client, so that concurrent transfers each have their own (a client
    // serves one thread at a time). Throws Error when it cannot; the transfers then share fewer. May be
    // called from several threads at once.
    std::function<std::unique_ptr<SyncRemoteClient>()> openExtraConnection;
    SyncProgressReporter progress;
    // Throws Error when the drive is no longer the one the run started on; checked before every stage.
    // None: not checked.
    std::function<void()> confirmDrive;
    // When the run started (before it listed either side), whole seconds since 1970, and the precision
    // of the server listing's times: entries whose times are not older get a content hash in the
    // journal (settleRacyEntries). None: the journal records no time and no hashes.
    std::optional<std::int64_t> runStarted = std::nullopt;
    std::int64_t serverTimePrecisionSeconds = 1;
    // Once cancelled (the application quits), the transfers in flight end early, none starts any
    // more, and the journal records what finished. None: the run goes to its end.
    const CancellationToken* cancellation = nullptr;
};

// What the run's end needs: the counts of its result line and the storage issues for the alert.
struct SyncExecutionResult {
    std::int64_t uploaded = 0;
    std::int64_t downloaded = 0;
    std::int64_t deletedOnServer = 0;
    // Failed downloads plus failed uploads; failed server deletions are only logged.
    std::int64_t failedFiles = 0;
    // "<n> file(s) failed. See Debug log." when files failed.
    std::optional<std::string> userMessage;
    SyncStorageIssues storageIssues;
    // Set when the run stopped before its end because its drive went away; no journal was saved then.
    std::optional<Error> runError;
    // Each failed download and upload with its reason.
    std::vector<SyncFileFailure> failures;
    // Transfers and local deletions left for the next run because the local file changed meanwhile.
    std::int64_t skipped = 0;
    // Server folders the listing could not read (refused, too deep, too large, unreadable lines):
    // nothing below them was deleted, and the run is not "up to date" there.
    std::int64_t foldersNotRead = 0;
    // The run was cancelled: `leftForNextRun` transfers and server deletions were not done (not
    // failures; their journal entries stay as loaded, so the next run does them).
    bool stopped = false;
    std::int64_t leftForNextRun = 0;
    // Secure files whose server copy does not open with the account's key (among the failures).
    std::vector<std::string> undecryptableOnServer = {};
};

// "<n> file(s) failed. See Debug log.", followed by what to do about secure files on the server that
// do not open; none when no file failed.
std::optional<std::string> filesFailedMessage(const SyncExecutionResult& result);

// Carries out a plan: local deletions, removal of emptied folders, downloads (at most three at a
// time, each streamed into a hidden file beside its target and renamed over it once complete),
// uploads (at most three at a time), deletions on the server, then the next journal. A local file that
// changed after the drive was listed is neither replaced nor deleted in this run. A failed file is logged,
// counted and left for the next run. When the drive check fails before a stage, nothing more is done and no
// journal is saved (the result's runError says why); nothing here throws. Once the context's
// cancellation is cancelled, no transfer or server deletion starts any more and those in flight end
// early; the journal is saved with what finished.
SyncExecutionResult executePlan(const SyncPlan& plan, const SyncExecutionContext& context) noexcept;

} // namespace tarnwick::SyncEngine
