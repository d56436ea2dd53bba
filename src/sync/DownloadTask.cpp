/*
 * Carries planned downloads from the server onto the drive in batches and turns every result into
 * a TransferOutcome. For each file, Download first opens the target folder and registers a hidden
 * temporary name for the client to write into. After the fetch, it decrypts or size-checks the
 * file, sets the server time and confirms the local file still matches the listing. It then moves
 * the local copy aside if asked and renames the temporary into place. DownloadInBatch catches
 * every exception and ends the Download as soon as its outcome is known, so the temporaries go
 * with it. downloadFiles slices the plan into batches, fetches each batch with one client call and
 * reports each file through `done`.
 */
#include "config/FPLog.h"
#include "platform/LogText.h"
#include "securefolder/SecureFolderConstants.h"
#include "securefolder/SecureFolderCrypto.h"
#include "securefolder/SecureFolderKeyManager.h"
#include "sync/DriveFiles.h"
#include "sync/ErrorText.h"
#include "sync/TransferBatches.h"
#include "sync/TransferErrors.h"
#include "sync/TransferTasks.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace tarnwick::SyncEngine {
namespace {

std::string quoted(const std::string& path) {
    return "path=\"" + escapedForLog(path) + "\"";
}

// Altered on the server, or sealed with a key this computer does not have.
bool doesNotOpen(const Error& error) noexcept {
    return (error.domain() == kCipherServiceErrorDomain &&
            error.code() == static_cast<int>(CipherServiceError::authenticationFailure)) ||
           (error.domain() == kSecureFolderCryptoErrorDomain &&
            error.code() == static_cast<int>(SecureFolderCryptoError::decryptionFailed));
}

// A cancellation becomes "stopped" without being logged as a failure or recorded as a storage
// issue. Any other error is logged and recorded. For a secure file whose server copy fails
// authentication or decryption, the user advice is put before the error text and the outcome is
// flagged serverCopyUndecryptable.
TransferOutcome failed(const PlannedDownload& download, const Error& error, StorageIssueCollector& issues) {
    if (CancellationToken::isCancellation(error))
        return stoppedTransfer("download", download.path);
    const bool undecryptable = download.isSecure && doesNotOpen(error);
    const auto text = undecryptable ? undecryptableText(download.path) + "\n" + fullErrorDescription(error)
                                    : fullErrorDescription(error);
    FPLog::write("[Sync] download failed " + quoted(download.path) + ": " + text);
    issues.record(error);
    TransferOutcome outcome{TransferState::failed, text, std::nullopt};
    outcome.serverCopyUndecryptable = undecryptable;
    return outcome;
}

// Returned before anything was opened or fetched, so the drive is left untouched.
TransferOutcome keyMissing(const PlannedDownload& download) {
    FPLog::write("[Sync] download skip " + quoted(download.path) +
                 " (Secure Folder key not available \u2013 save password or use Auto key)");
    return {TransferState::failed, kSecureKeyMissingText, std::nullopt};
}

// Removes the hidden files a download leaves behind when it does not finish.
class TemporaryFiles {
public:
    // Holds a reference, so the location must outlive this object; Download keeps both and
    // declares them in that order.
    explicit TemporaryFiles(const DriveFileLocation& location) : location_(location) {}
    // A name is forgotten once it has been renamed into place, so only the files of an unfinished
    // download reach this loop. The result of remove is ignored because the file may never have
    // been written.
    ~TemporaryFiles() {
        for (const auto& name : names_)
            location_.remove(name);
    }
    // The returned reference points into the vector and is valid only until the next add; callers
    // copy it.
    const std::string& add(std::string name) { return names_.emplace_back(std::move(name)); }
    void forget(const std::string& name) { std::erase(names_, name); }

private:
    const DriveFileLocation& location_;
    std::vector<std::string> names_;
};

// Carries one planned download through start() and then finish(). finish() dereferences the
// location, the temporaries and, for a secure file, the key that start() set, so it may only
// follow a start() that returned a request.
class Download {
public:
    Download(const PlannedDownload& download, const SyncExecutionContext& context)
        : download_(download), context_(context) {}

    // What to fetch from the server; none when the secure key is missing. Throws Error on failure.
    std::optional<RemoteDownloadRequest> start() {
        // The key is looked up before any folder is opened or created, so a missing key leaves no
        // trace on the drive.
        if (download_.isSecure && !(key_ = secureKey()))
            return std::nullopt;
        // Creates missing parent folders of the target; throws Error when the folder cannot be
        // opened or made.
        location_.emplace(context_.syncBase, download_.path, true);
        // The temporary name is registered before the fetch, so whatever the server writes is
        // removed if the download never completes.
        temporaries_.emplace(*location_);
        fetched_ = temporaries_->add(temporarySiblingName("download"));
        // A server that sends more than it listed is cut off there (a size it did not list limits
        // nothing); a secure file's listed size is that of its encrypted form, which is what travels.
        return RemoteDownloadRequest{
            context_.remotePathPrefix + download_.serverPath, location_->folderPath() / fetched_,
            download_.remote.size >= 0 ? std::optional(download_.remote.size) : std::nullopt};
    }

    // Installs what the server sent. Throws Error on failure.
    TransferOutcome finish() {
        const auto& location = *location_;
        auto& temporaries = *temporaries_;
        // A working copy of the name; for a secure file it becomes the decrypted file's name,
        // which is what gets installed.
        std::string fetched = fetched_;
        // Secure files skip the size check because the listed size is that of the encrypted form,
        // while the installed file is the decrypted one.
        if (download_.isSecure)
            fetched = decrypt(location, temporaries, fetched, *key_);
        else
            checkSize(location, fetched);
        // The time is set on the temporary before the rename, so the installed file already
        // carries it.
        if (download_.remote.mtime)
            location.setModificationTime(fetched, *download_.remote.mtime); // else: sizes only next time
        // Checked just before replacing: if the local file appeared, vanished or was edited since
        // the listing, nothing is installed and the temporaries are removed when the Download
        // ends.
        if (!localFileUnchanged(location))
            return TransferOutcome{TransferState::skipped, {}, std::nullopt};
        // When a conflict copy was planned but both sides already hold the same bytes, the local
        // file stays and the download is discarded.
        if (download_.keepLocalAsConflictCopy && location.sameContentAs(fetched))
            return sameOnBothSides(location);
        // Moving the local file aside first means the rename below creates the name rather than
        // overwriting the user's version.
        keepConflictCopyIfAsked(location);
        location.replaceWith(fetched);
        // Forgotten only after the rename succeeded; if replaceWith throws, the temporary stays
        // registered and is removed.
        temporaries.forget(fetched);
        return installed(location);
    }

private:
    std::optional<SecureFolderKey> secureKey() const {
        return SecureFolderKeyManager::getKey(context_.accountId, context_.secureFolderKeyMode);
    }

    // Decrypts into a second registered hidden file and returns its name. The encrypted download
    // stays registered, so both are cleaned up.
    std::string decrypt(const DriveFileLocation& location, TemporaryFiles& temporaries,
                        const std::string& encrypted, const SecureFolderKey& key) {
        const auto& plain = temporaries.add(temporarySiblingName("decrypt"));
        SecureFolderCrypto::decryptFile(location.folderPath() / encrypted, location.folderPath() / plain,
                                        key);
        return plain;
    }

    // A file cut short (or grown) since the listing is not installed; the next run fetches it again.
    void checkSize(const DriveFileLocation& location, const std::string& fetched) const {
        // Empty also when the fetched name is a link or folder, which is treated like a missing
        // file.
        const auto identity = location.identity(fetched);
        if (!identity)
            throw transferError("The downloaded file is missing at " + location.folderPath().string());
        // Only a listed size of 1 or more is compared. For example, listed 4096 with 4000 bytes
        // fetched throws, and the file is not installed.
        if (download_.remote.size >= 1 && identity->size != download_.remote.size)
            throw transferError("The downloaded file has " + std::to_string(identity->size) +
                                " bytes where the server listed " + std::to_string(download_.remote.size));
    }

    // Two cases count as unchanged: no regular file now and none listed, or a file now that
    // matches the listing. Anything else, such as a file created or deleted since the listing,
    // returns false.
    bool localFileUnchanged(const DriveFileLocation& location) const {
        const auto current = location.identity();
        if (!current && !download_.local)
            return true;
        if (current && download_.local && matchesListing(*current, *download_.local, download_.localIdentity))
            return true;
        FPLog::write("[Sync] download not applied " + quoted(download_.path) +
                     " (the local file changed since the drive was listed; next run decides again)");
        return false;
    }

    // Does nothing unless asked and a regular file is still at the target. The local file is
    // renamed aside under a free time-stamped name, and its drive-relative path is kept for the
    // outcome.
    void keepConflictCopyIfAsked(const DriveFileLocation& location) {
        if (!download_.keepLocalAsConflictCopy || !location.identity())
            return;
        const auto name = location.moveAsideAsConflictCopy();
        conflictCopy_ = siblingPath(download_.path, name);
        FPLog::write("[Sync] conflict " + quoted(download_.path) + " local version kept as \"" +
                     escapedForLog(name) + "\"");
    }

    // Both sides changed to the same bytes: nothing to keep apart, and the drive's file stays as it is.
    TransferOutcome sameOnBothSides(const DriveFileLocation& location) const {
        FPLog::write("[Sync] " + quoted(download_.path) +
                     " holds the same content on both sides \u2192 no conflict copy");
        const auto identity = location.identity();
        // If the local file vanished after the comparison, nothing is recorded as synced.
        if (!identity)
            return {TransferState::skipped, {}, std::nullopt};
        // The entry describes the local file as it is; the server's time is stored apart only when
        // it differs from the file's.
        auto synced = identity->journalEntry();
        if (download_.remote.mtime != synced.mtime)
            synced.serverMtime = download_.remote.mtime;
        return {TransferState::succeeded, {}, synced};
    }

    TransferOutcome installed(const DriveFileLocation& location) const {
        const auto identity = location.identity();
        // Zero is used only in the log line when the installed file cannot be seen.
        const auto bytes = identity ? identity->size : 0;
        FPLog::write("[Sync] written " + quoted(download_.path) + " bytes=" + std::to_string(bytes) + " to " +
                     location.filePath().string());
        // What was installed, not what may be there later: an edit made after this moment must still
        // count as a local change in the next run.
        if (!identity)
            return {TransferState::succeeded, {}, download_.remote};
        // Built from the file as installed; when it could not be seen, the server's listing stood
        // in for it above.
        auto synced = identity->journalEntry();
        if (download_.remote.mtime && download_.remote.mtime != synced.mtime)
            synced.serverMtime = download_.remote.mtime; // the time could not be given to the file
        return {TransferState::succeeded, {}, synced};
    }

public:
    const std::optional<std::string>& conflictCopy() const noexcept { return conflictCopy_; }

private:
    // Both references must outlive this object: the plan entry and the context are not copied.
    const PlannedDownload& download_;
    const SyncExecutionContext& context_;
    // Set only for secure downloads, by start().
    std::optional<SecureFolderKey> key_;
    std::optional<DriveFileLocation> location_;
    // Declared after the location it removes files from.
    std::optional<TemporaryFiles> temporaries_;
    // Name of the hidden file the client writes into, relative to the location's folder.
    std::string fetched_;
    // Drive-relative path of the moved-aside local file; set only when one was made.
    std::optional<std::string> conflictCopy_;
};

// One download from start to end; the file's outcome, whatever happens.
class DownloadInBatch {
public:
    DownloadInBatch(const PlannedDownload& download, const SyncExecutionContext& context,
                    StorageIssueCollector& issues)
        : download_(download), issues_(issues), task_(std::in_place, download, context) {
        FPLog::write("[Sync] download start " + quoted(download.path) +
                     " secure=" + (download.isSecure ? "true" : "false"));
    }

    // The request for the batch; none when the outcome is already known.
    std::optional<RemoteDownloadRequest> start() noexcept {
        // A missing key or any thrown error ends the download here, so fetchBatch leaves it out of
        // the client call with its outcome already set.
        try {
            auto request = task_->start();
            if (!request)
                end(keyMissing(download_));
            return request;
        } catch (...) {
            end(failed(download_, currentErrorAsError(), issues_));
            return std::nullopt;
        }
    }

    // A transport failure arrives as an exception pointer and is rethrown, so it takes the same
    // failed() path as errors from finish(), including cancellation becoming "stopped".
    void fetched(const RemoteFileResult& result) noexcept {
        try {
            if (result.failure)
                std::rethrow_exception(result.failure);
            end(task_->finish());
        } catch (...) {
            end(failed(download_, currentErrorAsError(), issues_));
        }
    }

    const PlannedDownload& download() const noexcept { return download_; }
    // Once known, with the download's leftovers removed.
    std::optional<TransferOutcome>& outcome() noexcept { return outcome_; }

private:
    // The conflict-copy path is read before the Download is destroyed. Its destruction removes
    // leftover temporaries, so an outcome is stored only after the drive has been tidied.
    void end(TransferOutcome outcome) noexcept {
        outcome.conflictCopy = task_->conflictCopy();
        task_.reset();
        outcome_ = std::move(outcome);
    }

    const PlannedDownload& download_;
    StorageIssueCollector& issues_;
    std::optional<Download> task_;
    std::optional<TransferOutcome> outcome_;
};

// Fetches every started download of the batch in one client call and finishes each.
void fetchBatch(std::vector<std::unique_ptr<DownloadInBatch>>& batch, SyncRemoteClient& client) noexcept {
    // Only downloads whose start() produced a request join the call; `waiting` keeps their order
    // so that results[i] belongs to requests[i].
    std::vector<RemoteDownloadRequest> requests;
    std::vector<DownloadInBatch*> waiting;
    for (auto& task : batch)
        if (auto request = task->start()) {
            requests.push_back(std::move(*request));
            waiting.push_back(task.get());
        }
    // When no download of the batch started, the client is not called at all.
    if (requests.empty())
        return;
    std::vector<RemoteFileResult> results;
    try {
        results = client.downloadFiles(requests);
    } catch (...) {
        // A client that throws fails every download of the batch with the same exception.
        results.assign(requests.size(), RemoteFileResult{std::current_exception(), {}});
    }
    // Results short of the request count become a per-file error; with 3 requests and 2 results,
    // only the third fails.
    for (std::size_t index = 0; index < waiting.size(); ++index)
        waiting[index]->fetched(index < results.size()
                                    ? results[index]
                                    : RemoteFileResult{std::make_exception_ptr(transferError(
                                                           "The server client gave no result for the file")),
                                                       {}});
}

} // namespace

// Uses the server-side path so the user can find the copy to delete.
std::string undecryptableText(const std::string& path) {
    return "The server's copy cannot be decrypted (it was altered, or sealed with a key this computer does "
           "not have), so it and this computer's copy cannot replace each other. Delete \"" +
           escapedForLog(SecureFolderConstants::toRemotePath(path)) +
           "\" on the server to have the next sync upload this computer's copy, or restore the key it was "
           "sealed with.";
}

// Expects at least one path: front() is named and size() − 1 counts the rest, so 3 paths give "and
// 2 other(s)".
std::string undecryptableAdvice(const std::vector<std::string>& paths) {
    const auto others = paths.size() - 1;
    return "The server's copy of \"" + escapedForLog(paths.front()) + "\"" +
           (others ? " and " + std::to_string(others) + " other(s)" : std::string()) +
           " cannot be decrypted, so it never syncs: delete it on the server (\"" +
           escapedForLog(SecureFolderConstants::toRemotePath(paths.front())) +
           "\") to have the next sync upload this computer's copy, or restore the key it was sealed with.";
}

// A stopped transfer carries no text and no journal entry.
TransferOutcome stoppedTransfer(const std::string& kind, const std::string& path) {
    FPLog::write("[Sync] " + kind + " stopped " + quoted(path) + " (the sync is being stopped)");
    return {TransferState::stopped, {}, std::nullopt};
}

void downloadFiles(std::span<const PlannedDownload> downloads, SyncRemoteClient& client,
                   const SyncExecutionContext& context, StorageIssueCollector& issues,
                   const TransferDone<PlannedDownload>& done) noexcept {
    // `length` is assigned before the loop's increment uses it. nextBatchLength chooses how many
    // of the remaining downloads form the next batch, given the client's files per batch and each
    // file's listed size.
    for (std::size_t first = 0, length = 0; first < downloads.size(); first += length) {
        length = nextBatchLength(downloads.subspan(first), client.filesPerBatch(),
                                 [](const PlannedDownload& download) { return download.remote.size; });
        std::vector<std::unique_ptr<DownloadInBatch>> batch;
        // Cancellation is checked per download before it starts; a cancelled one is reported at
        // once and never opens folders or creates temporaries.
        for (const auto& download : downloads.subspan(first, length))
            if (runCancelled(context))
                done(download, stoppedTransfer("download", download.path));
            else
                batch.push_back(std::make_unique<DownloadInBatch>(download, context, issues));
        fetchBatch(batch, client);
        // Every task has an outcome here, since each path through start() or fetched() ends in
        // end().
        for (auto& task : batch)
            done(task->download(), std::move(*task->outcome()));
    }
}

// Runs a single download through the batch path; the callback stores its outcome.
TransferOutcome downloadFile(const PlannedDownload& download, SyncRemoteClient& client,
                             const SyncExecutionContext& context, StorageIssueCollector& issues) noexcept {
    TransferOutcome outcome;
    downloadFiles(std::span(&download, 1), client, context, issues,
                  [&outcome](const PlannedDownload&, TransferOutcome done) { outcome = std::move(done); });
    return outcome;
}

} // namespace tarnwick::SyncEngine
