#include "config/FPLog.h"
#include "platform/LogText.h"
#include "securefolder/SecureFolderKeyManager.h"
#include "sync/DriveFiles.h"
#include "sync/ErrorText.h"
#include "sync/TransferErrors.h"
#include "sync/TransferTasks.h"

#include <chrono>

namespace tarnwick::SyncEngine {
namespace {

std::string quoted(const std::string& path) {
    return "path=\"" + escapedForLog(path) + "\"";
}

TransferOutcome failed(const PlannedDownload& download, const Error& error, StorageIssueCollector& issues) {
    const auto text = fullErrorDescription(error);
    FPLog::write("[Sync] download failed " + quoted(download.path) + ": " + text);
    issues.record(error);
    return {TransferState::failed, text, std::nullopt};
}

TransferOutcome keyMissing(const PlannedDownload& download) {
    FPLog::write("[Sync] download skip " + quoted(download.path) +
                 " (Secure Folder key not available \u2013 save password or use Auto key)");
    return {TransferState::failed, kSecureKeyMissingText, std::nullopt};
}

// Removes the hidden files a download leaves behind when it does not finish.
class TemporaryFiles {
public:
    explicit TemporaryFiles(const DriveFileLocation& location) : location_(location) {}
    ~TemporaryFiles() {
        for (const auto& name : names_)
            location_.remove(name);
    }
    const std::string& add(std::string name) { return names_.emplace_back(std::move(name)); }
    void forget(const std::string& name) { std::erase(names_, name); }

private:
    const DriveFileLocation& location_;
    std::vector<std::string> names_;
};

class Download {
public:
    Download(const PlannedDownload& download, SyncRemoteClient& client, const SyncExecutionContext& context)
        : download_(download), client_(client), context_(context) {}

    // Throws Error on failure; returns none when the secure key is missing.
    std::optional<TransferOutcome> run() {
        std::optional<SecureFolderKey> key;
        if (download_.isSecure && !(key = secureKey()))
            return std::nullopt;
        const DriveFileLocation location(context_.syncBase, download_.path, true);
        TemporaryFiles temporaries(location);
        std::string fetched = temporaries.add(temporarySiblingName("download"));
        // A server that sends more than it listed is cut off there (a size it did not list limits
        // nothing); a secure file's listed size is that of its encrypted form, which is what travels.
        client_.download(context_.remotePathPrefix + download_.serverPath, location.folderPath() / fetched,
                         download_.remote.size >= 0 ? std::optional(download_.remote.size) : std::nullopt);
        if (download_.isSecure)
            fetched = decrypt(location, temporaries, fetched, *key);
        else
            checkSize(location, fetched);
        if (download_.remote.mtime)
            location.setModificationTime(fetched, *download_.remote.mtime); // else: sizes only next time
        if (!localFileUnchanged(location))
            return TransferOutcome{TransferState::skipped, {}, std::nullopt};
        if (download_.keepLocalAsConflictCopy && location.sameContentAs(fetched))
            return sameOnBothSides(location);
        keepConflictCopyIfAsked(location);
        location.replaceWith(fetched);
        temporaries.forget(fetched);
        return installed(location);
    }

private:
    std::optional<SecureFolderKey> secureKey() const {
        return SecureFolderKeyManager::getKey(context_.accountId, context_.secureFolderKeyMode);
    }

    std::string decrypt(const DriveFileLocation& location, TemporaryFiles& temporaries,
                        const std::string& encrypted, const SecureFolderKey& key) {
        const auto& plain = temporaries.add(temporarySiblingName("decrypt"));
        SecureFolderCrypto::decryptFile(location.folderPath() / encrypted, location.folderPath() / plain,
                                        key);
        return plain;
    }

    // A file cut short (or grown) since the listing is not installed; the next run fetches it again.
    void checkSize(const DriveFileLocation& location, const std::string& fetched) const {
        const auto identity = location.identity(fetched);
        if (!identity)
            throw transferError("The downloaded file is missing at " + location.folderPath().string());
        if (download_.remote.size >= 1 && identity->size != download_.remote.size)
            throw transferError("The downloaded file has " + std::to_string(identity->size) +
                                " bytes where the server listed " + std::to_string(download_.remote.size));
    }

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
        if (!identity)
            return {TransferState::skipped, {}, std::nullopt};
        auto synced = identity->journalEntry();
        if (download_.remote.mtime != synced.mtime)
            synced.serverMtime = download_.remote.mtime;
        return {TransferState::succeeded, {}, synced};
    }

    TransferOutcome installed(const DriveFileLocation& location) const {
        const auto identity = location.identity();
        const auto bytes = identity ? identity->size : 0;
        FPLog::write("[Sync] written " + quoted(download_.path) + " bytes=" + std::to_string(bytes) + " to " +
                     location.filePath().string());
        // What was installed, not what may be there later: an edit made after this moment must still
        // count as a local change in the next run.
        if (!identity)
            return {TransferState::succeeded, {}, download_.remote};
        auto synced = identity->journalEntry();
        if (download_.remote.mtime && download_.remote.mtime != synced.mtime)
            synced.serverMtime = download_.remote.mtime; // the time could not be given to the file
        return {TransferState::succeeded, {}, synced};
    }

public:
    const std::optional<std::string>& conflictCopy() const noexcept { return conflictCopy_; }

private:
    const PlannedDownload& download_;
    SyncRemoteClient& client_;
    const SyncExecutionContext& context_;
    std::optional<std::string> conflictCopy_;
};

} // namespace

TransferOutcome downloadFile(const PlannedDownload& download, SyncRemoteClient& client,
                             const SyncExecutionContext& context, StorageIssueCollector& issues) noexcept {
    FPLog::write("[Sync] download start " + quoted(download.path) +
                 " secure=" + (download.isSecure ? "true" : "false"));
    Download task(download, client, context);
    TransferOutcome outcome;
    try {
        auto done = task.run();
        outcome = done ? std::move(*done) : keyMissing(download);
    } catch (...) {
        outcome = failed(download, currentErrorAsError(), issues);
    }
    outcome.conflictCopy = task.conflictCopy();
    return outcome;
}

} // namespace tarnwick::SyncEngine
