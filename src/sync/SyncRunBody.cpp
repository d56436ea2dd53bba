/*
 * Carries one admitted sync run from start to end on its worker thread. `execute` opens the drive,
 * connects and lists the server, then hands over to `planAndExecute`, which logs, cleans up
 * leftovers, lists the drive, loads the journal, plans, applies the deletion brakes and runs the
 * plan. Any thrown error ends the run as failed, except a cancellation, which ends it as stopped.
 * Both ends post their status-model updates and the requester's callback to the main queue as one
 * task, so the callback sees the updated model. `foldersNotRead_` and `uploadStamp_` are filled
 * early and read by later stages of the same run.
 */
#include "sync/SyncRunBody.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"
#include "remote/UploadTemporaryNames.h"
#include "securefolder/SecureFolderConstants.h"
#include "sync/AccountLock.h"
#include "sync/DeletionBrake.h"
#include "sync/DownloadLeftovers.h"
#include "sync/ErrorText.h"
#include "sync/LocalPathRules.h"
#include "sync/LocalTree.h"
#include "sync/RacyEntries.h"
#include "sync/SyncJournal.h"
#include "sync/SyncPlanner.h"
#include "sync/SyncResultLine.h"
#include "sync/SyncStorageErrorDetector.h"
#include "sync/TransferErrors.h"
#include "sync/UploadLeftovers.h"

#include <chrono>

namespace tarnwick::SyncEngine {
namespace {

// Every status-model change goes through the shared main queue, so updates are applied in the
// order they are posted.
void post(MainQueue::Task task) {
    MainQueue::shared().post(std::move(task));
}

// Called inside the posted end task, so it is the time that task runs on the main queue.
std::string now() {
    return shortTime(std::chrono::system_clock::now());
}

// A file on the server that the protocol cannot carry counts as a failed file, as the same name does
// when it is on the drive, so the user learns of it on every run instead of never.
void reportUnsyncableNames(const RemoteListing& listing, SyncExecutionResult& result) {
    // Each name adds one failure keyed by its local path. The user message is rebuilt from all
    // failures, including those `executePlan` already counted.
    for (const auto& name : listing.unsyncableNames) {
        FPLog::write("[Sync] server file path=\"" + escapedForLog(name.path) +
                     "\" cannot sync: " + name.reason);
        result.failures.push_back({SecureFolderConstants::toLocalPath(name.path), name.reason});
        ++result.failedFiles;
    }
    if (result.failedFiles >= 1)
        result.userMessage = filesFailedMessage(result);
}

} // namespace

// Both are held by reference, so they must outlive `execute` and its `ended` callback.
SyncRunBody::SyncRunBody(const SyncRunInputs& inputs, const SyncRunControl::Environment& environment)
    : inputs_(inputs), environment_(environment) {}

void SyncRunBody::execute(std::function<void(const SyncRunEnd&)> ended) noexcept {
    FPLog::write("[Sync] Task entered");
    // Held until `execute` returns, which is after the end task has been posted, though not
    // necessarily after it has run.
    const AccountLock lock(inputs_.accountId, "sync");
    std::unique_ptr<SyncRemoteClient> client;
    std::optional<RunDrive> drive;
    RemoteListing listing;
    SyncExecutionResult result;
    try {
        drive.emplace(inputs_.syncBase, inputs_.accountId);
        // A drive without identity leaves `uploadStamp_` empty.
        if (drive->identity())
            uploadStamp_ = driveStamp(*drive->identity());
        // The stamp and the cancellation are set before `connect`, so listing and transfers can be
        // cancelled from the start.
        client = environment_.makeClient(inputs_.config);
        client->setUploadStamp(uploadStamp_);
        client->setCancellation(inputs_.cancellation);
        // Before either side is listed: a time in this second or later is not vouched for by the listing.
        const auto started = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        listing = connectAndList(*client);
        // A quit during listing stops here, before anything is deleted or transferred.
        inputs_.cancellation->throwIfCancelled();
        result = planAndExecute(*client, listing, *drive, started);
        result.foldersNotRead = static_cast<std::int64_t>(foldersNotRead_);
    } catch (...) {
        // Any exception is converted to an `Error`. A cancellation discards partial results and
        // becomes a stopped run; any other error ends the run as failed at once.
        const auto error = currentErrorAsError();
        if (!CancellationToken::isCancellation(error)) {
            endWithFailure(error, std::move(ended));
            return;
        }
        FPLog::write("[Sync] stopped before planning (Tarnwick is quitting); nothing changed");
        result = {};
        result.stopped = true;
    }
    // `executePlan` can also report a run-level error without throwing; that ends the run as
    // failed too.
    if (result.runError)
        endWithFailure(*result.runError, std::move(ended));
    else
        endWithSuccess(result, std::move(ended));
}

RemoteListing SyncRunBody::connectAndList(SyncRemoteClient& client) {
    const auto& config = inputs_.config;
    FPLog::write("[Sync] connecting to " + config.host + ":" + std::to_string(config.port) + " ...");
    client.connect(config.host, config.port, config.username, config.password);
    FPLog::write("[Sync] connected, listing root=\"" + inputs_.normalizedRoot + "\" ...");
    if (config.secureFolderEnabled)
        ensureSecureFolder(client);
    FPLog::write("[Sync] listRecursive call starting ...");
    auto* model = environment_.statusModel;
    // The reset is applied only if the model still shows this run as active when the task runs.
    post([model] {
        if (model->isSyncRunActive())
            model->setSyncRunListingProgress(0);
    });
    // Each file count is posted separately. The handler is removed after the listing so later
    // calls report nothing.
    client.setListingProgressHandler(
        [model](std::int64_t files) { post([model, files] { model->setSyncRunListingProgress(files); }); });
    auto listing = client.listRecursive(inputs_.normalizedRoot);
    client.setListingProgressHandler(nullptr);
    // Counted before `distrustMissingSecureFolder` adds the hidden secure folder, so that folder
    // never appears in the result line.
    foldersNotRead_ = listing.unreadableDirectories.size();
    if (config.secureFolderEnabled)
        distrustMissingSecureFolder(listing);
    return listing;
}

// The run has just made sure the secure folder exists on the server. A listing without it comes from
// a server that hides dot-names (an FTP server answering LIST without them): its content is unknown
// then, and must not be taken as deleted.
void SyncRunBody::distrustMissingSecureFolder(RemoteListing& listing) const {
    // Any entry equal to the folder or below it shows the server lists it, and the listing is
    // trusted as it is.
    for (const auto& entry : listing.entries)
        if (const auto path = normalizedRemotePathView(entry.path);
            path == SecureFolderConstants::kRemoteFolder ||
            path.starts_with(SecureFolderConstants::kRemotePrefix))
            return;
    FPLog::write("[Sync] the server listing does not show the secure folder " +
                 std::string(SecureFolderConstants::kRemoteFolder) +
                 " (hidden names?) \u2192 nothing in it is deleted");
    // Marking the folder unreadable makes the planner leave everything below it alone.
    listing.unreadableDirectories.push_back(std::string(SecureFolderConstants::kRemoteFolder) + "/");
}

void SyncRunBody::ensureSecureFolder(SyncRemoteClient& client) const {
    // Local creation errors are ignored. A remote creation failure is only logged, and the run
    // goes on to list.
    std::error_code ignored; // an existing folder included
    std::filesystem::create_directories(inputs_.syncBase / std::string(SecureFolderConstants::kLocalFolder),
                                        ignored);
    const auto remotePath = inputs_.remotePathPrefix + std::string(SecureFolderConstants::kRemoteFolder);
    try {
        client.createDirectory(remotePath);
        FPLog::write("[Sync] remote secure folder ensured: " + remotePath);
    } catch (...) {
        FPLog::write("[Sync] createDirectory(secure) failed (may already exist): " +
                     fullErrorDescription(currentErrorAsError()));
    }
}

void SyncRunBody::queryDiskSpace(SyncRemoteClient& client) const {
    std::optional<RemoteDiskSpace> space;
    // Only a known false skips the query; an unknown capability still tries it.
    if (inputs_.config.remoteCapabilities.remoteDiskSpaceLikelySupported != false) {
        try {
            space = client.diskSpace(inputs_.normalizedRoot);
        } catch (...) {
            // Free space is a courtesy of the server: not knowing it is no failure and not logged.
        }
    }
    auto* model = environment_.statusModel;
    // Posted even when empty, so the model's value always comes from this run's query.
    post([model, space] { model->assignLastRemoteDiskSpace(space); });
}

// The drive's files, vouched for only when the drive was the run's own before and after the listing.
// Throws Error otherwise.
LocalListing SyncRunBody::listDrive(const RunDrive& drive) const {
    // Checked before and after enumeration, so a drive swapped or unmounted meanwhile throws
    // instead of being taken as empty. Download leftovers are removed only after the listing
    // passes both checks.
    drive.confirmStillMounted();
    auto local = enumerateLocal(inputs_.syncBase);
    drive.confirmStillMounted();
    removeDownloadLeftovers(inputs_.syncBase, local.downloadLeftovers);
    return local;
}

JournalBinding SyncRunBody::journalBinding(const RunDrive& drive) const {
    return {inputs_.config.host, inputs_.normalizedRoot, connectionIdentityWithoutPassword(inputs_.config),
            drive.identity()};
}

SyncExecutionResult SyncRunBody::planAndExecute(SyncRemoteClient& client, RemoteListing& listing,
                                                const RunDrive& drive, std::int64_t runStarted) {
    // The LIST log line is written before the free-space query, in that order.
    FPLog::write(remoteListLogLine(inputs_.normalizedRoot, listing));
    queryDiskSpace(client);
    // Under the account's lock: no upload of this drive is under way, so its own temporaries are left
    // over from a run that was killed.
    removeUploadLeftovers(
        client, listing.uploadLeftovers, inputs_.remotePathPrefix, uploadStamp_,
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    for (const auto& line : remoteListingDumpLines(listing))
        FPLog::write(line);
    const auto local = listDrive(drive);
    const auto binding = journalBinding(drive);
    auto journal = loadJournal(inputs_.accountId, binding);
    // Exact times are refined in `listing` itself, before the racy recheck and planning read it.
    // The recheck must come before `planSync`, which consumes its `contentChanges`.
    if (const auto wanted = entriesNeedingExactTimes(journal.entries, listing, runStarted); !wanted.empty()) {
        FPLog::write("[Sync] asking the exact time of " + std::to_string(wanted.size()) +
                     " file(s) whose listed minute cannot vouch for them");
        client.refineListedTimes(listing, inputs_.normalizedRoot, wanted);
    }
    const auto contentChanges = recheckRacyEntries(
        journal.entries, local, listing, client,
        {inputs_.syncBase, inputs_.remotePathPrefix, inputs_.config.secureFolderEnabled, runStarted});
    const auto plan =
        planSync(listing, local, journal.entries, inputs_.config.secureFolderEnabled, contentChanges);
    for (const auto& line : plan.logLines)
        FPLog::write(line);
    // The empty-listing brake is consulted only when the mass-deletion brake lets the plan
    // through. A stop throws error code 1 unless this run was allowed; `execute` then ends the run
    // as failed.
    auto stop = massDeletionStop(plan, journal.entries.size());
    if (!stop)
        stop = emptyListingStop(plan, journal.entries.size(), listing);
    if (stop) {
        if (!inputs_.massDeletionsAllowed)
            throw Error(kAppErrorDomain, 1, *stop);
        FPLog::write(
            "[Sync] the user allowed this run's deletions: " + std::to_string(plan.localDeletions.size()) +
            " on the drive, " + std::to_string(plan.remoteDeletions.size()) + " on the server");
    }

    auto* model = environment_.statusModel;
    // The extra-connection factory captures `this` and `client` by reference, so it is valid only
    // while `executePlan` runs. Progress callbacks post to the main queue, and the drive check
    // guards stages that delete or replace.
    SyncExecutionContext context{
        inputs_.syncBase,
        inputs_.accountId,
        binding,
        journal.stamp,
        inputs_.remotePathPrefix,
        inputs_.config.secureFolderEnabled,
        inputs_.config.secureFolderKeyMode,
        &client,
        [this, &client] { return openExtraConnection(client); },
        {[model](std::int64_t completed, std::int64_t total) {
             post([model, completed, total] { model->setSyncRunFileProgress(completed, total); });
         },
         [model] { post([model] { model->clearSyncRunListingProgress(); }); }},
        [&drive] { drive.confirmStillMounted(); },
        runStarted,
        listing.timePrecisionSeconds,
        inputs_.cancellation.get()};
    auto result = executePlan(plan, context);
    // A run-level error already ends as failed with its own message, so unsyncable names are added
    // only to a working run.
    if (!result.runError)
        reportUnsyncableNames(listing, result);
    return result;
}

// Knows the folders the run's own client learnt of, so uploads through it create none of them again.
std::unique_ptr<SyncRemoteClient> SyncRunBody::openExtraConnection(const SyncRemoteClient& runClient) const {
    const auto& config = inputs_.config;
    // Set up like the run's client, plus the folders that client already knows, shared after
    // connecting.
    auto client = environment_.makeClient(config);
    client->setUploadStamp(uploadStamp_);
    client->setCancellation(inputs_.cancellation);
    client->connect(config.host, config.port, config.username, config.password);
    client->shareKnownFolders(runClient);
    return client;
}

void SyncRunBody::endWithSuccess(const SyncExecutionResult& result,
                                 std::function<void(const SyncRunEnd&)> ended) {
    auto* model = environment_.statusModel;
    const auto presentAlert = environment_.presentDiskFullAlert;
    // `result` is copied into the task. Change is notified once after the result line and again
    // after status and message. `ended` runs last.
    post([model, result, presentAlert, ended = std::move(ended)] {
        model->assignLastSyncFailures(result.failures);
        model->assignLastSyncResultLine(successResultLine(now(), result));
        model->notifyStatusChange();
        model->setStatus(SyncRunStatus::ok); // also when files failed: the run itself worked
        model->assignLastSyncErrorMessage(result.userMessage);
        model->notifyStatusChange();
        if (!result.storageIssues.empty() && presentAlert)
            presentAlert(result.storageIssues);
        FPLog::write(result.stopped ? "[Sync] stopped (Tarnwick is quitting)"
                                    : "[Sync] completed successfully");
        ended({result.userMessage});
    });
}

// The full description goes to the app log and the system log. A storage issue classified from the
// error triggers the disk-full alert.
void SyncRunBody::endWithFailure(const Error& error, std::function<void(const SyncRunEnd&)> ended) {
    const auto description = fullErrorDescription(error);
    FPLog::write("[Sync] failed: " + description);
    systemLog("[Sync] failed: " + description);
    const auto issue = SyncStorageErrorDetector::classify(error);
    auto* model = environment_.statusModel;
    const auto presentAlert = environment_.presentDiskFullAlert;
    // The user sees `error.message()`, while the logs keep the full description. Earlier file
    // failures are cleared from the model.
    post([model, message = error.message(), issue, presentAlert, ended = std::move(ended)] {
        model->assignLastSyncFailures({});
        model->assignLastSyncResultLine(failureResultLine(now(), message));
        model->notifyStatusChange();
        model->setStatus(SyncRunStatus::warning);
        model->assignLastSyncErrorMessage(message);
        model->notifyStatusChange();
        if (issue && presentAlert)
            presentAlert({*issue});
        ended({message});
    });
}

} // namespace tarnwick::SyncEngine
