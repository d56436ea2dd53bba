#include "config/FPLog.h"
#include "platform/LogText.h"
#include "securefolder/SecureFolderKeyManager.h"
#include "sync/DriveFiles.h"
#include "sync/ErrorText.h"
#include "sync/TransferErrors.h"
#include "sync/TransferTasks.h"

#include <cerrno>
#include <filesystem>
#include <mutex>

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
    Upload(const PlannedUpload& upload, SyncRemoteClient& client, const SyncExecutionContext& context)
        : upload_(upload), client_(client), context_(context),
          target_(upload.remote ? UploadTarget::file(upload.remote->size, upload.remote->mtime)
                                : UploadTarget::nothing()) {}

    // Throws Error on failure.
    TransferOutcome run() {
        const auto location = openLocation();
        if (!location || !location->identity())
            return localFileMissing(upload_);
        std::optional<SecureFolderKey> key;
        if (upload_.isSecure && !(key = secureKey()))
            return keyMissing();
        for (int attempt = 1; attempt <= kAttemptsWhileChanging; ++attempt) {
            const auto before = location->identity();
            if (!before)
                return localFileMissing(upload_);
            if (const auto sent =
                    key ? sendEncrypted(*location, *before, *key) : sendPlain(*location, *before))
                return {TransferState::succeeded, {}, sent};
        }
        FPLog::write("[Sync] upload not recorded " + quoted(upload_.path) +
                     " (the file kept changing while it was sent; next run sends it again)");
        return {TransferState::skipped, {}, std::nullopt};
    }

private:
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

    std::optional<JournalEntry> sendPlain(const DriveFileLocation& location,
                                          const LocalFileIdentity& before) {
        const auto listed = send(location.filePath());
        return withServerTime(unchangedSince(location, before), listed, before.size);
    }

    std::optional<JournalEntry> sendEncrypted(const DriveFileLocation& location,
                                              const LocalFileIdentity& before, const SecureFolderKey& key) {
        const EncryptedCopy encrypted;
        SecureFolderCrypto::encryptFile(location.filePath(), encrypted.path(), key);
        const auto sent = unchangedSince(location, before);
        if (!sent)
            return sent;
        // What the encrypted copy holds is exactly the state recorded.
        std::error_code unknownSize;
        const auto bytes = std::filesystem::file_size(encrypted.path(), unknownSize);
        const auto listed = send(encrypted.path());
        return withServerTime(sent, listed, unknownSize ? 0 : static_cast<std::int64_t>(bytes));
    }

    // Once a try went up, the server holds this run's own file: a later try replaces that one.
    RemoteListingEntry send(const std::filesystem::path& file) {
        auto listed = client_.uploadIfUnchanged(file, remotePath(), target_);
        target_ = listed.mtime ? UploadTarget::file(listed.sizeKnown ? listed.size : -1, listed.mtime)
                               : UploadTarget{};
        return listed;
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
    SyncRemoteClient& client_;
    const SyncExecutionContext& context_;
    UploadTarget target_;
};

} // namespace

TransferOutcome uploadFile(const PlannedUpload& upload, SyncRemoteClient& client,
                           const SyncExecutionContext& context, StorageIssueCollector& issues) noexcept {
    try {
        return Upload(upload, client, context).run();
    } catch (...) {
        const auto error = currentErrorAsError();
        const auto text = fullErrorDescription(error);
        FPLog::write("[Sync] upload failed " + quoted(upload.path) + ": " + text);
        issues.record(error);
        return {TransferState::failed, text, std::nullopt};
    }
}

} // namespace tarnwick::SyncEngine
