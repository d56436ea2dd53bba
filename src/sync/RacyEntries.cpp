#include "sync/RacyEntries.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "securefolder/SecureFolderConstants.h"
#include "sync/ContentHash.h"
#include "sync/DriveFiles.h"
#include "sync/LocalPathRules.h"

#include <cstdlib>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace tarnwick::SyncEngine {
namespace {

std::int64_t startOfInterval(std::int64_t seconds, std::int64_t precision) noexcept {
    if (precision <= 1)
        return seconds;
    const auto remainder = seconds % precision;
    return seconds - (remainder < 0 ? remainder + precision : remainder);
}

// Size and whole-second time as the journal compares them, and the drive's identity where both know it.
bool sameAsRecorded(const JournalEntry& now, const JournalEntry& recorded) noexcept {
    if (now.size != recorded.size || now.mtime != recorded.mtime)
        return false;
    if (!now.hasLocalIdentity() || !recorded.hasLocalIdentity())
        return true;
    return now.inode == recorded.inode && now.modifiedNanoseconds == recorded.modifiedNanoseconds &&
           now.changedNanoseconds == recorded.changedNanoseconds;
}

std::string pathField(std::string_view path) {
    return "path=\"" + escapedForLog(path) + "\"";
}

// A private file in the temporary folder that the server's copy is fetched into, removed at the end.
class FetchedCopy {
public:
    FetchedCopy() {
        auto pattern = (std::filesystem::temp_directory_path() / "tarnwick-check-XXXXXX").string();
        const int descriptor = ::mkstemp(pattern.data()); // mode 0600
        if (descriptor < 0)
            throw std::runtime_error("no temporary file");
        ::close(descriptor);
        path_ = pattern;
    }
    ~FetchedCopy() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    FetchedCopy(const FetchedCopy&) = delete;
    FetchedCopy& operator=(const FetchedCopy&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

class Recheck {
public:
    Recheck(const Journal& journal, SyncRemoteClient& client, const RacyRecheckContext& context,
            std::int64_t serverTimePrecision)
        : client_(client), context_(context) {
        const auto recordedAt = *journal.recordedAt();
        for (const auto& [path, entry] : journal) {
            if (racyOnDrive(entry, recordedAt))
                onDrive_.emplace(path, &entry);
            if (!SecureFolderConstants::isSecurePath(path) &&
                racyOnServer(entry, recordedAt, serverTimePrecision))
                onServer_.emplace(path, &entry);
        }
    }

    void checkDrive(const LocalListing& local) {
        if (onDrive_.empty())
            return;
        for (const auto& item : local.entries) {
            const auto found = item.isDirectory ? onDrive_.end() : onDrive_.find(item.path);
            if (found == onDrive_.end())
                continue;
            const auto& recorded = *found->second;
            if (!sameAsRecorded(item.identity.journalEntry(), recorded))
                continue; // the times already show the change
            if (driveContent(item.path) != recorded.contentHash || recorded.contentHash.empty()) {
                FPLog::write("[Sync] " + pathField(item.path) +
                             " was rewritten on the drive within the second of the last run \u2192 changed");
                changes_.onDrive.insert(item.path);
            }
        }
    }

    void checkServer(const RemoteListing& remote) {
        if (onServer_.empty())
            return;
        for (const auto& item : remote.entries) {
            const auto path = normalizedRemotePathView(item.path);
            const auto found = item.isDirectory ? onServer_.end() : onServer_.find(path);
            if (found == onServer_.end())
                continue;
            const auto recorded = found->second->onServer();
            const bool sizeDiffers = item.sizeKnown && item.size >= 1 && item.size != recorded.size;
            if (sizeDiffers || item.mtime != recorded.mtime)
                continue;
            const auto hash = serverContent(path, item);
            if (!hash || *hash != found->second->contentHash || hash->empty()) {
                FPLog::write("[Sync] " + pathField(path) +
                             " was rewritten on the server within the time its listing can tell apart "
                             "\u2192 changed");
                changes_.onServer.insert(std::string(path));
            }
        }
    }

    ContentChanges& changes() noexcept { return changes_; }

private:
    std::string driveContent(const std::string& path) const {
        try {
            const DriveFileLocation location(context_.syncBase, path, false);
            if (auto hashed = location.contentHash())
                return std::move(hashed->first);
        } catch (...) {
        }
        return {};
    }

    std::optional<std::string> serverContent(std::string_view path, const RemoteListingEntry& item) const {
        try {
            const FetchedCopy copy;
            client_.download(context_.remotePathPrefix + std::string(path), copy.path(),
                             item.sizeKnown ? std::optional(item.size) : std::nullopt);
            return contentHashOfFile(copy.path());
        } catch (...) {
            return std::nullopt;
        }
    }

    SyncRemoteClient& client_;
    const RacyRecheckContext& context_;
    std::unordered_map<std::string_view, const JournalEntry*> onDrive_, onServer_;
    ContentChanges changes_;
};

} // namespace

bool racyOnDrive(const JournalEntry& entry, std::int64_t recordedAt) noexcept {
    return entry.mtime && *entry.mtime >= recordedAt;
}

bool racyOnServer(const JournalEntry& entry, std::int64_t recordedAt, std::int64_t serverTimePrecision) noexcept {
    const auto time = entry.onServer().mtime;
    return time && *time >= startOfInterval(recordedAt, serverTimePrecision);
}

ContentChanges recheckRacyEntries(const Journal& journal, const LocalListing& local,
                                  const RemoteListing& remote, SyncRemoteClient& client,
                                  const RacyRecheckContext& context) noexcept {
    try {
        if (!journal.recordedAt())
            return {};
        Recheck recheck(journal, client, context, remote.timePrecisionSeconds);
        recheck.checkDrive(local);
        recheck.checkServer(remote);
        return std::move(recheck.changes());
    } catch (...) {
        return {}; // out of memory: the entries are taken at their word, as before they were racy
    }
}

void settleRacyEntries(Journal& journal, std::int64_t runStarted, std::int64_t serverTimePrecision,
                       const std::filesystem::path& syncBase) noexcept {
    try {
        std::vector<std::pair<std::string, JournalEntry>> updates;
        for (const auto& [path, entry] : journal) {
            const bool racy =
                racyOnDrive(entry, runStarted) || racyOnServer(entry, runStarted, serverTimePrecision);
            if (!racy && !entry.contentHash.empty()) {
                updates.emplace_back(path, entry);
                updates.back().second.contentHash.clear();
            } else if (racy && entry.contentHash.empty()) {
                updates.emplace_back(path, entry);
                try {
                    const DriveFileLocation location(syncBase, path, false);
                    if (auto hashed = location.contentHash();
                        hashed && sameAsRecorded(hashed->second.journalEntry(), entry))
                        updates.back().second.contentHash = std::move(hashed->first);
                } catch (...) {
                    // Its folder is gone: no hash, so the next run counts the entry as changed.
                }
            }
        }
        for (const auto& [path, entry] : updates)
            journal.insertOrAssign(path, entry);
        journal.setRecordedAt(runStarted);
    } catch (...) {
        // Out of memory: the journal keeps no time of recording, so its entries are taken at their word.
        journal.setRecordedAt(std::nullopt);
    }
}

} // namespace tarnwick::SyncEngine
