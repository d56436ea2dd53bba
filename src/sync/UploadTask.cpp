#include "config/FPLog.h"
#include "platform/LogText.h"
#include "remote/RemoteErrors.h"
#include "securefolder/SecureFolderKeyManager.h"
#include "sync/DriveFiles.h"
#include "sync/ErrorText.h"
#include "sync/TransferBatches.h"
#include "sync/TransferErrors.h"
#include "sync/TransferTasks.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <variant>

namespace tarnwick::SyncEngine {
namespace {

// A file that is being written while we send it gets a few more tries before the run gives up on it.
constexpr int kAttemptsWhileChanging = 3;

std::string quoted(const std::string& path) {
    return "path=\"" + escapedForLog(path) + "\"";
}

TransferOutcome localFileMissing(const PlannedUpload& upload) {
    FPLog::write("[Sync] upload skip " + quoted(upload.path) + " (local file missing)");
    TransferOutcome outcome{TransferState::skipped, {}, std::nullopt};
    outcome.countsAsSkippedUpload = true;
    return outcome;
}

// Deletes the encrypted copy of a secure file, whether its upload worked or not.
class EncryptedCopy {
public:
    EncryptedCopy() : path_(std::filesystem::temp_directory_path() / Uuid::generate().text()) {}
    ~EncryptedCopy() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Concurrent uploads of secure files must not each create a key of their own.
std::mutex secureKeyCreation;

class Upload {
public:
    Upload(const PlannedUpload& upload, const SyncExecutionContext& context)
        : upload_(upload), context_(context),
          target_(upload.remote ? UploadTarget::file(upload.remote->size, upload.remote->mtime,
                                                     upload.remoteETag, upload.remoteTimePrecision)
                                : UploadTarget::nothing()) {}

    // What to send next, or the outcome when nothing (more) is to be sent. Throws Error on failure.
    std::variant<TransferOutcome, RemoteUploadRequest> next() {
        if (!started_) {
            started_ = true;
            location_ = openLocation();
            if (!location_ || !location_->identity())
                return localFileMissing(upload_);
            if (upload_.isSecure && !(key_ = secureKey()))
                return keyMissing();
        }
        while (++attempt_ <= kAttemptsWhileChanging) {
            before_ = location_->identity();
            if (!before_)
                return localFileMissing(upload_);
            if (!key_)
                return RemoteUploadRequest{location_->filePath(), remotePath(), target_};
            if (auto request = encrypted(*key_))
                return std::move(*request);
        }
        FPLog::write("[Sync] upload not recorded " + quoted(upload_.path) +
                     " (the file kept changing while it was sent; next run sends it again)");
        return TransferOutcome{TransferState::skipped, {}, std::nullopt};
    }

    // The outcome once the server took the file, or none when it changed while it was read and is
    // to be sent again (`next` then says how).
    std::optional<TransferOutcome> sent(const RemoteListingEntry& listed) {
        // Once a try went up, the server holds this run's own file: a later try replaces that one.
        target_ = listed.mtime
                      ? UploadTarget::file(listed.sizeKnown ? listed.size : -1, listed.mtime, listed.etag)
                      : UploadTarget{};
        const auto state = key_ ? encryptedState_ : unchangedSince(*location_, *before_);
        const auto bytes = key_ ? encryptedBytes_ : before_->size;
        encryptedCopy_.reset();
        if (const auto synced = withServerTime(state, listed, bytes))
            return TransferOutcome{TransferState::succeeded, {}, synced};
        return std::nullopt;
    }

private:
    // Encrypts the file for sending; none when it changed while it was read.
    std::optional<RemoteUploadRequest> encrypted(const SecureFolderKey& key) {
        encryptedCopy_.reset();
        encryptedCopy_.emplace();
        SecureFolderCrypto::encryptFile(location_->filePath(), encryptedCopy_->path(), key);
        encryptedState_ = unchangedSince(*location_, *before_);
        if (!encryptedState_)
            return std::nullopt;
        // What the encrypted copy holds is exactly the state recorded.
        std::error_code unknownSize;
        const auto bytes = std::filesystem::file_size(encryptedCopy_->path(), unknownSize);
        encryptedBytes_ = unknownSize ? 0 : static_cast<std::int64_t>(bytes);
        return RemoteUploadRequest{encryptedCopy_->path(), remotePath(), target_};
    }

    std::optional<DriveFileLocation> openLocation() const {
        try {
            return std::optional<DriveFileLocation>(std::in_place, context_.syncBase, upload_.path, false);
        } catch (const Error& error) {
            if (error.domain() == "POSIX" && error.code() == ENOENT)
                return std::nullopt; // its folder went away with it
            throw;
        }
    }

    std::optional<SecureFolderKey> secureKey() const {
        const std::lock_guard lock(secureKeyCreation);
        return SecureFolderKeyManager::getOrCreateKey(context_.accountId, context_.secureFolderKeyMode, true);
    }

    TransferOutcome keyMissing() const {
        FPLog::write("[Sync] upload skip " + quoted(upload_.path) +
                     " (Secure Folder key nil accountId=" + context_.accountId.text() +
                     " keyMode=" + std::string(rawValue(context_.secureFolderKeyMode)) +
                     " \u2013 save password or use Auto key)");
        return {TransferState::failed, kSecureKeyMissingText, std::nullopt};
    }

    // The state that was sent, or none when the file changed while it was read.
    std::optional<JournalEntry> unchangedSince(const DriveFileLocation& location,
                                               const LocalFileIdentity& before) const {
        const auto after = location.identity();
        if (after && *after == before)
            return after->journalEntry();
        return std::nullopt;
    }

    // The server stamps what it receives with its own time: recorded, the next run takes that time
    // for the state it was left in, not for a change. A size that is not what was sent means someone
    // else wrote the file meanwhile, so that answer is not taken as ours.
    static std::optional<JournalEntry> withServerTime(std::optional<JournalEntry> sent,
                                                      const RemoteListingEntry& listed,
                                                      std::int64_t sentBytes) {
        if (!sent || !listed.mtime || listed.mtime == sent->mtime)
            return sent;
        if (listed.size >= 1 && sentBytes >= 1 && listed.size != sentBytes)
            return sent;
        sent->serverMtime = listed.mtime;
        return sent;
    }

    std::string remotePath() const { return context_.remotePathPrefix + upload_.serverPath; }

    const PlannedUpload& upload_;
    const SyncExecutionContext& context_;
    bool started_ = false;
    int attempt_ = 0;
    std::optional<DriveFileLocation> location_;
    std::optional<SecureFolderKey> key_;
    std::optional<LocalFileIdentity> before_;
    std::optional<EncryptedCopy> encryptedCopy_;
    std::optional<JournalEntry> encryptedState_;
    std::int64_t encryptedBytes_ = 0;
    UploadTarget target_;
};

TransferOutcome uploadFailed(const PlannedUpload& upload, StorageIssueCollector& issues) {
    const auto error = currentErrorAsError();
    if (CancellationToken::isCancellation(error))
        return stoppedTransfer("upload", upload.path);
    const auto text = fullErrorDescription(error);
    FPLog::write("[Sync] upload failed " + quoted(upload.path) + ": " + text);
    issues.record(error);
    return {TransferState::failed, text, std::nullopt};
}

// The client left the file out because it was written while sent (see `Upload::next` for the rounds).
bool changedWhileSent(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return remote_errors::isLocalFileChangedWhileSent(error);
    } catch (...) {
        return false;
    }
}

// One upload between its batches.
struct UploadInBatch {
    const PlannedUpload* upload;
    std::unique_ptr<Upload> task;
};

} // namespace

void uploadFiles(std::span<const PlannedUpload> uploads, SyncRemoteClient& client,
                 const SyncExecutionContext& context, StorageIssueCollector& issues,
                 const TransferDone<PlannedUpload>& done) noexcept {
    for (std::size_t first = 0, length = 0; first < uploads.size(); first += length) {
        length = nextBatchLength(uploads.subspan(first), client.filesPerBatch(),
                                 [](const PlannedUpload& upload) { return upload.local.size; });
        std::vector<UploadInBatch> active;
        for (const auto& upload : uploads.subspan(first, length))
            if (runCancelled(context))
                done(upload, stoppedTransfer("upload", upload.path));
            else
                active.push_back({&upload, std::make_unique<Upload>(upload, context)});
        // Each round sends what the files still waiting need; one that changed while it was read
        // waits for the next round.
        while (!active.empty()) {
            std::vector<UploadInBatch> sending;
            std::vector<RemoteUploadRequest> requests;
            for (auto& item : active) {
                try {
                    auto step = item.task->next();
                    if (auto* request = std::get_if<RemoteUploadRequest>(&step)) {
                        requests.push_back(std::move(*request));
                        sending.push_back(std::move(item));
                    } else
                        done(*item.upload, std::get<TransferOutcome>(std::move(step)));
                } catch (...) {
                    done(*item.upload, uploadFailed(*item.upload, issues));
                }
            }
            active.clear();
            if (requests.empty())
                break;
            std::vector<RemoteFileResult> results;
            try {
                results = client.uploadFiles(requests);
            } catch (...) {
                results.assign(requests.size(), RemoteFileResult{std::current_exception(), {}});
            }
            for (std::size_t index = 0; index < sending.size(); ++index) {
                auto& item = sending[index];
                try {
                    if (index >= results.size())
                        throw transferError("The server client gave no result for the file");
                    if (results[index].failure && changedWhileSent(results[index].failure)) {
                        // Nothing was put in place: the next round sends the file as it is then.
                        active.push_back(std::move(item));
                        continue;
                    }
                    if (results[index].failure)
                        std::rethrow_exception(results[index].failure);
                    if (auto outcome = item.task->sent(results[index].listed))
                        done(*item.upload, std::move(*outcome));
                    else
                        active.push_back(std::move(item));
                } catch (...) {
                    item.task.reset();
                    done(*item.upload, uploadFailed(*item.upload, issues));
                }
            }
        }
    }
}

TransferOutcome uploadFile(const PlannedUpload& upload, SyncRemoteClient& client,
                           const SyncExecutionContext& context, StorageIssueCollector& issues) noexcept {
    TransferOutcome outcome;
    uploadFiles(std::span(&upload, 1), client, context, issues,
                [&outcome](const PlannedUpload&, TransferOutcome done) { outcome = std::move(done); });
    return outcome;
}

} // namespace tarnwick::SyncEngine
