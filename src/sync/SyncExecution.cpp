#include "sync/SyncExecution.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "sync/ConcurrentDownloads.h"
#include "sync/DriveFiles.h"
#include "sync/ErrorText.h"
#include "sync/LocalTree.h"
#include "sync/SyncJournal.h"
#include "sync/TransferErrors.h"
#include "sync/TransferTasks.h"

#include <algorithm>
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
        deleteLocally();
        removeEmptyDirectories(context_.syncBase);
        download();
        upload();
        deleteOnServer();
        saveJournal(journal_, context_.accountId, context_.host, context_.normalizedRoot);
        return summary();
    }

private:
    void start() const {
        if (total_ >= 1)
            context_.progress.fileProgress(0, total_);
        else
            context_.progress.clearListingProgress();
    }

    void reportProgress() {
        ++completed_;
        if (total_ >= 1)
            context_.progress.fileProgress(completed_, total_);
    }

    // A file that changed after the drive was listed stays; its path leaves the journal all the same,
    // so the next run sees it as new on the drive and uploads it.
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
            if (current->journalEntry() != deletion.local) {
                FPLog::write("[Sync] delete locally skipped " + quoted(deletion.path) +
                             " (the file changed since the drive was listed)");
                ++skipped_;
                return;
            }
            location.remove(location.name());
        } catch (...) {
            // A failed local deletion is not reported: the file is uploaded again by the next run.
        }
    }

    void download() {
        const auto& downloads = plan_.downloads;
        if (downloads.empty())
            return;
        std::string paths;
        for (std::size_t index = 0; index < downloads.size() && index < kDownloadsListed; ++index)
            paths += (index ? ", " : "") + escapedForLog(downloads[index].path);
        if (downloads.size() > kDownloadsListed)
            paths += " ...";
        FPLog::write("[Sync] downloads to do (" + std::to_string(downloads.size()) + "): " + paths);
        ConcurrentDownloads(context_, issues_)
            .run(downloads, [this](const PlannedDownload& download, const TransferOutcome& outcome) {
                finished(download.path, outcome, download.previous, downloadFailures_, downloaded_);
            });
    }

    void upload() {
        for (const auto& upload : plan_.uploads)
            finished(upload.path, uploadFile(upload, context_, issues_), upload.previous, uploadFailures_,
                     uploaded_);
    }

    // Records one transfer's end in the next journal: what was transferred, or the entry as loaded so
    // that the next run plans the same transfer again.
    void finished(const std::string& path, const TransferOutcome& outcome,
                  const std::optional<JournalEntry>& previous, Failures& failures, std::int64_t& succeeded) {
        if (outcome.state == TransferState::succeeded) {
            ++succeeded;
            if (outcome.synced)
                journal_.insertOrAssign(path, *outcome.synced);
        } else {
            if (outcome.state == TransferState::failed)
                failures.emplace_back(path, outcome.errorText);
            else
                ++skipped_;
            if (previous && !outcome.countsAsSkippedUpload)
                journal_.insertOrAssign(path, *previous);
        }
        reportProgress();
    }

    void deleteOnServer() {
        for (const auto& deletion : plan_.remoteDeletions) {
            try {
                context_.client->deleteFile(context_.remotePathPrefix + deletion.serverPath);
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
        SyncExecutionResult result{
            uploaded_,        downloaded_,
            deletedOnServer_, static_cast<std::int64_t>(downloadFailures_.size() + uploadFailures_.size()),
            std::nullopt,     issues_.issues()};
        for (const auto* list : {&downloadFailures_, &uploadFailures_})
            for (const auto& [path, text] : *list)
                result.failures.push_back({path, text.substr(0, text.find('\n'))});
        result.skipped = skipped_;
        if (result.failedFiles >= 1)
            result.userMessage = std::to_string(result.failedFiles) + " file(s) failed. See Debug log.";
        return result;
    }

    const SyncPlan& plan_;
    const SyncExecutionContext& context_;
    const std::int64_t total_;
    std::int64_t completed_ = 0;
    Journal journal_;
    StorageIssueCollector issues_;
    std::int64_t downloaded_ = 0, uploaded_ = 0, deletedOnServer_ = 0, skipped_ = 0;
    Failures downloadFailures_, uploadFailures_;
};

} // namespace

SyncExecutionResult executePlan(const SyncPlan& plan, const SyncExecutionContext& context) noexcept {
    return Execution(plan, context).run();
}

} // namespace tarnwick::SyncEngine
