#include "sync/SyncExecution.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "securefolder/SecureFolderConstants.h"
#include "sync/ConcurrentTransfers.h"
#include "sync/DriveFiles.h"
#include "sync/DriveTrash.h"
#include "sync/ErrorText.h"
#include "sync/LocalPathRules.h"
#include "sync/LocalTree.h"
#include "sync/RacyEntries.h"
#include "sync/SyncJournal.h"
#include "sync/TransferErrors.h"
#include "sync/TransferTasks.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarnwick::SyncEngine {
namespace {

constexpr std::size_t kDownloadsListed = 10;
constexpr std::size_t kFailuresListed = 3;

using Failures = std::vector<std::pair<std::string, std::string>>;

std::string quoted(const std::string& path) {
    return "path=\"" + escapedForLog(path) + "\"";
}

std::string joinFirst(const Failures& failures) {
    std::string text;
    for (std::size_t index = 0; index < failures.size() && index < kFailuresListed; ++index)
        text += (index ? ", " : "") + failures[index].first;
    return text;
}

class Execution {
public:
    Execution(const SyncPlan& plan, const SyncExecutionContext& context)
        : plan_(plan), context_(context), total_(static_cast<std::int64_t>(plan.total())),
          journal_(plan.keptEntries) {}

    SyncExecutionResult run() {
        start();
        const bool completed =
            onTheDrive([this] { moveAsideTypeClashes(); }) && onTheDrive([this] { deleteLocally(); }) &&
            onTheDrive([this] { removeEmptyDirectoriesLeftOver(); }) && onTheDrive([this] { download(); }) &&
            onTheDrive([this] { upload(); }) && onTheDrive([this] { deleteOnServer(); }) &&
            onTheDrive([this] { uploadConflictCopies(); }) && onTheDrive([] {});
        if (completed) {
            if (context_.runStarted)
                settleRacyEntries(journal_, *context_.runStarted, context_.serverTimePrecisionSeconds,
                                  context_.syncBase);
            saveJournal(journal_, context_.accountId, context_.journal, context_.journalStamp);
        }
        return summary();
    }

private:
    // Only folders this run's own deletions emptied go: an empty folder the user made stays.
    void removeEmptyDirectoriesLeftOver() {
        removeFoldersEmptiedBy(context_.syncBase, deletedLocally_,
                               [this, planned = junkNamedTransfers()](std::string_view path) {
                                   return journal_.contains(path) || planned.contains(std::string(path));
                               });
    }

    // Runs one stage once the drive is confirmed to be the run's own; false, with the run's error kept,
    // when it is not.
    template <typename Stage> bool onTheDrive(Stage stage) {
        try {
            if (context_.confirmDrive)
                context_.confirmDrive();
        } catch (...) {
            runError_ = currentErrorAsError();
            FPLog::write("[Sync] stopped: " + runError_->message());
            return false;
        }
        stage();
        return true;
    }

    void start() const {
        if (total_ >= 1)
            context_.progress.fileProgress(0, total_);
        else
            context_.progress.clearListingProgress();
    }

    // Files with a junk name that the server lists or the journal knows: synced files, which the
    // folder cleanup must leave alone. A new one on the drive alone is still junk.
    std::unordered_set<std::string> junkNamedTransfers() const {
        std::unordered_set<std::string> paths;
        const auto add = [&](const std::string& path) {
            const auto name = lastPathComponent(path);
            if (std::find(junkFileNames.begin(), junkFileNames.end(), name) != junkFileNames.end())
                paths.insert(path);
        };
        for (const auto& download : plan_.downloads)
            add(download.path);
        for (const auto& upload : plan_.uploads)
            if (upload.previous)
                add(upload.path);
        for (const auto& deletion : plan_.remoteDeletions)
            add(deletion.path);
        return paths;
    }

    void reportProgress() {
        ++completed_;
        if (total_ >= 1)
            context_.progress.fileProgress(completed_, total_);
    }

    // Files go to the trash, never into oblivion. A file that changed after the drive was listed stays;
    // its path leaves the journal all the same, so the next run sees it as new and uploads it.
    void deleteLocally() {
        for (const auto& deletion : plan_.localDeletions) {
            deleteLocalFile(deletion);
            reportProgress();
        }
    }

    void deleteLocalFile(const PlannedLocalDeletion& deletion) noexcept {
        try {
            const DriveFileLocation location(context_.syncBase, deletion.path, false);
            const auto current = location.identity();
            if (!current)
                return;
            if (!matchesListing(*current, deletion.local, deletion.localIdentity)) {
                FPLog::write("[Sync] delete locally skipped " + quoted(deletion.path) +
                             " (the file changed since the drive was listed)");
                ++skipped_;
                return;
            }
            trash_.moveToTrash(location, deletion.path);
            deletedLocally_.push_back(deletion.path);
            FPLog::write("[Sync] moved to the trash " + quoted(deletion.path));
        } catch (...) {
            // Not a failed file: the next run uploads it again, which undoes the deletion.
            FPLog::write("[Sync] delete locally skipped " + quoted(deletion.path) + ": " +
                         fullErrorDescription(currentErrorAsError()));
        }
    }

    // A file that changed since the listing, or a folder that is gone, stays where it is: the download
    // in its place then fails harmlessly and the next run looks again.
    void moveAsideTypeClashes() {
        for (const auto& clash : plan_.localMovesAside) {
            try {
                const DriveFileLocation location(context_.syncBase, clash.path, false);
                const auto file = location.identity();
                const bool unchanged = clash.isFolder
                                           ? location.isFolder()
                                           : file && matchesListing(*file, clash.local, clash.localIdentity);
                if (unchanged) {
                    const auto name = location.moveAsideAsConflictCopy();
                    copiesMade_.push_back(siblingPath(clash.path, name));
                    FPLog::write("[Sync] type clash " + quoted(clash.path) + " local " +
                                 (clash.isFolder ? "folder" : "file") + " kept as \"" + name + "\"");
                } else
                    FPLog::write("[Sync] type clash " + quoted(clash.path) +
                                 " left as it is (it changed since the drive was listed)");
            } catch (...) {
                FPLog::write("[Sync] type clash " + quoted(clash.path) +
                             " could not be moved aside: " + fullErrorDescription(currentErrorAsError()));
            }
            reportProgress();
        }
    }

    void download() {
        const auto& downloads = plan_.downloads;
        if (downloads.empty() || leftAllForNextRun(downloads))
            return;
        std::string paths;
        for (std::size_t index = 0; index < downloads.size() && index < kDownloadsListed; ++index)
            paths += (index ? ", " : "") + escapedForLog(downloads[index].path);
        if (downloads.size() > kDownloadsListed)
            paths += " ...";
        FPLog::write("[Sync] downloads to do (" + std::to_string(downloads.size()) + "): " + paths);
        runConcurrently<PlannedDownload>(
            downloads, connections_,
            [this](std::span<const PlannedDownload> share, SyncRemoteClient& client,
                   const TransferDone<PlannedDownload>& done) {
                downloadFiles(share, client, context_, issues_, done);
            },
            [this](const PlannedDownload& download, const TransferOutcome& outcome) {
                if (outcome.conflictCopy)
                    copiesMade_.push_back(*outcome.conflictCopy);
                finished(download.path, outcome, download.previous, downloadFailures_, downloaded_);
            });
    }

    void upload() {
        if (leftAllForNextRun(plan_.uploads))
            return;
        runConcurrently<PlannedUpload>(
            plan_.uploads, connections_,
            [this](std::span<const PlannedUpload> share, SyncRemoteClient& client,
                   const TransferDone<PlannedUpload>& done) {
                uploadFiles(share, client, context_, issues_, done);
            },
            [this](const PlannedUpload& upload, const TransferOutcome& outcome) {
                finished(upload.path, outcome, upload.previous, uploadFailures_, uploaded_);
            });
    }

    // The local versions this run moved aside (conflict copies, and files and folders in the way of the
    // server's) go up in the same run, so that the other computers see them now and the next run finds
    // nothing to do. Only files new to both sides: a name the server already has is never written over.
    void uploadConflictCopies() {
        // A stopped run leaves them for the next, which sees them as new files.
        if (copiesMade_.empty() || runCancelled(context_))
            return;
        // A copy can take a name the run saw on the server. This runs after the server deletions, so
        // a name the user deleted on the drive is free again (a failed deletion keeps its journal
        // entry); a name the run fetched is not.
        std::unordered_set<std::string_view> onServer;
        for (const auto& download : plan_.downloads)
            onServer.insert(download.path);
        const auto local = enumerateLocal(context_.syncBase);
        const auto isCopy = [this](const std::string& path) {
            return std::any_of(copiesMade_.begin(), copiesMade_.end(), [&](const std::string& copy) {
                return path == copy || (path.starts_with(copy) && path[copy.size()] == '/');
            });
        };
        for (const auto& entry : local.entries) {
            const bool isSecure = SecureFolderConstants::isSecurePath(entry.path);
            if (entry.isDirectory || !isCopy(entry.path) || journal_.contains(entry.path) ||
                onServer.contains(entry.path) || (isSecure && !context_.secureFolderEnabled))
                continue;
            const PlannedUpload upload{entry.path,   SecureFolderConstants::toRemotePath(entry.path),
                                       isSecure,     JournalEntry{entry.size, entry.mtime},
                                       std::nullopt, std::nullopt};
            ++total_;
            FPLog::write("[Sync] upload of the copy " + quoted(entry.path));
            finished(upload.path, uploadFile(upload, *context_.client, context_, issues_), std::nullopt,
                     uploadFailures_, uploaded_);
        }
    }

    // Records one transfer's end in the next journal: what was transferred, or the entry as loaded so
    // that the next run plans the same transfer again.
    void finished(const std::string& path, const TransferOutcome& outcome,
                  const std::optional<JournalEntry>& previous, Failures& failures, std::int64_t& succeeded) {
        if (outcome.state == TransferState::stopped) {
            ++leftForNextRun_;
            if (previous)
                journal_.insertOrAssign(path, *previous);
        } else if (outcome.state == TransferState::succeeded) {
            ++succeeded;
            if (outcome.synced)
                journal_.insertOrAssign(path, *outcome.synced);
        } else {
            if (outcome.state == TransferState::failed)
                failures.emplace_back(path, outcome.errorText);
            if (outcome.serverCopyUndecryptable)
                undecryptable_.push_back(path);
            else
                ++skipped_;
            if (previous && !outcome.countsAsSkippedUpload)
                journal_.insertOrAssign(path, *previous);
        }
        reportProgress();
    }

    void deleteOnServer() {
        const auto& deletions = plan_.remoteDeletions;
        const auto perBatch = std::max<std::size_t>(1, context_.client->filesPerBatch());
        for (std::size_t first = 0; first < deletions.size(); first += perBatch) {
            const auto last = std::min(deletions.size(), first + perBatch);
            if (runCancelled(context_)) {
                for (auto index = first; index < deletions.size(); ++index) {
                    journal_.insertOrAssign(deletions[index].path, deletions[index].previous);
                    ++leftForNextRun_;
                }
                return;
            }
            // Each names the file as listed, so a server that can tell deletes no version written since.
            std::vector<RemoteDeleteRequest> requests;
            for (auto index = first; index < last; ++index) {
                const auto& deletion = deletions[index];
                const auto listed = deletion.previous.onServer();
                // A whole minute on a server that lists minutes may be a listed one: compared in minutes.
                const auto unit = context_.serverTimePrecisionSeconds;
                const bool inListedUnit = unit > 1 && listed.mtime && *listed.mtime % unit == 0;
                requests.push_back({context_.remotePathPrefix + deletion.serverPath,
                                    UploadTarget::file(listed.size, listed.mtime, deletion.remoteETag,
                                                       inListedUnit ? unit : 1)});
            }
            std::vector<RemoteFileResult> results;
            try {
                results = context_.client->deleteFilesIfUnchanged(requests);
            } catch (...) {
                results.assign(requests.size(), RemoteFileResult{std::current_exception(), {}});
            }
            for (auto index = first; index < last; ++index)
                deletedOnServer(deletions[index],
                                index - first < results.size()
                                    ? results[index - first].failure
                                    : std::make_exception_ptr(transferError("No result for the deletion")));
        }
    }

    void deletedOnServer(const PlannedRemoteDeletion& deletion, const std::exception_ptr& failure) {
        try {
            if (failure)
                std::rethrow_exception(failure);
            FPLog::write("[Sync] deleted on server " + quoted(deletion.path));
            ++deletedOnServer_;
        } catch (...) {
            const auto error = currentErrorAsError();
            FPLog::write("[Sync] delete on server failed " + quoted(deletion.path) + ": " +
                         fullErrorDescription(error));
            issues_.record(error);
            journal_.insertOrAssign(deletion.path, deletion.previous);
        }
        reportProgress();
    }

    // Once the run is cancelled, a stage's transfers are not started: each keeps its journal entry as
    // loaded. False when the run goes on.
    template <typename Planned> bool leftAllForNextRun(const std::vector<Planned>& items) {
        if (!runCancelled(context_))
            return false;
        for (const auto& item : items)
            finished(item.path, TransferOutcome{TransferState::stopped, {}, std::nullopt}, item.previous,
                     uploadFailures_, uploaded_);
        return true;
    }

    SyncExecutionResult summary() const {
        if (!downloadFailures_.empty())
            FPLog::write("[Sync] " + std::to_string(downloadFailures_.size()) +
                         " download(s) failed (first: " + joinFirst(downloadFailures_) + ")");
        if (!uploadFailures_.empty())
            FPLog::write("[Sync] " + std::to_string(uploadFailures_.size()) +
                         " upload(s) failed (first: " + joinFirst(uploadFailures_) + ")");
        FPLog::write("[Sync] done downloads=" + std::to_string(downloaded_) + "/" +
                     std::to_string(plan_.downloads.size()) + " uploads=" + std::to_string(uploaded_) + "/" +
                     std::to_string(plan_.uploads.size()) +
                     " deletesLocal=" + std::to_string(plan_.localDeletions.size()) + " deletesRemote=" +
                     std::to_string(deletedOnServer_) + "/" + std::to_string(plan_.remoteDeletions.size()) +
                     " journal=" + std::to_string(journal_.size()));
        if (runCancelled(context_))
            FPLog::write(
                "[Sync] stopped before the end (Tarnwick is quitting): " + std::to_string(leftForNextRun_) +
                " transfer(s) or deletion(s) left for the next sync, the journal keeps what finished");
        SyncExecutionResult result;
        result.uploaded = uploaded_;
        result.downloaded = downloaded_;
        result.deletedOnServer = deletedOnServer_;
        result.failedFiles = static_cast<std::int64_t>(downloadFailures_.size() + uploadFailures_.size());
        result.storageIssues = issues_.issues();
        result.runError = runError_;
        result.skipped = skipped_;
        result.stopped = runCancelled(context_);
        result.leftForNextRun = leftForNextRun_;
        for (const auto* list : {&downloadFailures_, &uploadFailures_})
            for (const auto& [path, text] : *list)
                result.failures.push_back({path, text.substr(0, text.find('\n'))});
        result.undecryptableOnServer = undecryptable_;
        result.userMessage = filesFailedMessage(result);
        return result;
    }

    const SyncPlan& plan_;
    const SyncExecutionContext& context_;
    std::int64_t total_;
    std::int64_t completed_ = 0;
    Journal journal_;
    DriveTrash trash_{context_.syncBase};
    StorageIssueCollector issues_;
    RunConnections connections_{context_};
    std::int64_t downloaded_ = 0, uploaded_ = 0, deletedOnServer_ = 0, skipped_ = 0, leftForNextRun_ = 0;
    Failures downloadFailures_, uploadFailures_;
    std::optional<Error> runError_;
    std::vector<std::string> copiesMade_;     // relative paths of the files and folders moved aside
    std::vector<std::string> deletedLocally_; // relative paths of the files moved to the trash
    std::vector<std::string> undecryptable_;  // secure files whose server copy does not open
};

} // namespace

std::optional<std::string> filesFailedMessage(const SyncExecutionResult& result) {
    if (result.failedFiles < 1)
        return std::nullopt;
    auto message = std::to_string(result.failedFiles) + " file(s) failed. See Debug log.";
    if (!result.undecryptableOnServer.empty())
        message += " " + undecryptableAdvice(result.undecryptableOnServer);
    return message;
}

SyncExecutionResult executePlan(const SyncPlan& plan, const SyncExecutionContext& context) noexcept {
    return Execution(plan, context).run();
}

} // namespace tarnwick::SyncEngine
