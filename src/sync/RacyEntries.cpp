/*
 * Decides which journal entries' recorded times cannot vouch for them, and checks those entries by
 * content instead. Before the journal is saved, settleRacyEntries marks each entry whose drive or
 * server time falls at or after the run's start with that start and the hash of its drive file. A
 * later run calls recheckRacyEntries, which builds a Recheck that indexes the marked entries by
 * path and then compares the listed drive files and non-secure server files that still match their
 * entries. Server copies are fetched into a FetchedCopy temporary file and hashed. Files new on
 * both sides are also compared, and every change found comes back in a ContentChanges.
 */
#include "sync/RacyEntries.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "securefolder/SecureFolderConstants.h"
#include "sync/ContentHash.h"
#include "sync/DriveFiles.h"
#include "sync/LocalPathRules.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace tarnwick::SyncEngine {
namespace {

// Size and whole-second time as the journal compares them, and the drive's identity where both know it.
bool sameAsRecorded(const JournalEntry& now, const JournalEntry& recorded) noexcept {
    // Any difference in size or whole-second time already shows the change, so the content needs
    // no look.
    if (now.size != recorded.size || now.mtime != recorded.mtime)
        return false;
    // When either side lacks an inode and nanosecond times, size and second are all there is to
    // compare.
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
    // mkstemp fills in the XXXXXX in place, so the buffer must be writable. Only the name is kept.
    // A throw here reaches serverContent's catch and turns into a failed fetch, which counts as
    // changed.
    FetchedCopy() {
        auto pattern = (std::filesystem::temp_directory_path() / "tarnwick-check-XXXXXX").string();
        const int descriptor = ::mkstemp(pattern.data()); // mode 0600
        if (descriptor < 0)
            throw std::runtime_error("no temporary file");
        ::close(descriptor);
        path_ = pattern;
    }
    // Errors are ignored so the destructor cannot throw. It also runs when the download throws.
    ~FetchedCopy() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    // Copying is deleted so that only one object removes the file.
    FetchedCopy(const FetchedCopy&) = delete;
    FetchedCopy& operator=(const FetchedCopy&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

class Recheck {
public:
    // Takes only marked entries. Secure paths never enter onServer_, so their server copy is never
    // fetched. The maps hold views of the journal's paths and pointers to its entries, so the
    // journal must outlive the Recheck and stay unchanged.
    Recheck(const Journal& journal, SyncRemoteClient& client, const RacyRecheckContext& context,
            std::int64_t serverTimePrecision)
        : client_(client), context_(context), serverTimePrecision_(serverTimePrecision) {
        for (const auto& [path, entry] : journal) {
            if (!entry.isRacy())
                continue;
            if (racyOnDrive(entry, entry.racyRunStart))
                onDrive_.emplace(path, &entry);
            if (!SecureFolderConstants::isSecurePath(path) &&
                racyOnServer(entry, entry.racyRunStart, serverTimePrecision))
                onServer_.emplace(path, &entry);
        }
    }

    // A listed file is hashed only when it has a marked entry and its size, second and identity
    // still match. A differing hash, an unreadable file (empty hash) or an entry without a hash
    // marks it changed.
    void checkDrive(const LocalListing& local) {
        if (onDrive_.empty())
            return;
        for (const auto& item : local.entries) {
            // Directories never match an entry.
            const auto found = item.isDirectory ? onDrive_.end() : onDrive_.find(item.path);
            if (found == onDrive_.end())
                continue;
            const auto& recorded = *found->second;
            if (!sameAsRecorded(item.identity.journalEntry(), recorded))
                continue; // the times already show the change
            // An empty recorded hash means settling could not hash the file, so it counts as
            // changed whatever the drive holds now.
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
            // The listed path is brought to the journal's key form before lookup.
            const auto path = normalizedRemotePathView(item.path);
            const auto found = item.isDirectory ? onServer_.end() : onServer_.find(path);
            if (found == onServer_.end())
                continue;
            const auto recorded = found->second->onServer();
            // A size counts only when it is known and at least 1.
            const bool sizeDiffers = item.sizeKnown && item.size >= 1 && item.size != recorded.size;
            // With minute listings, a recorded time of 120 compares in at least 60-second units,
            // and one of 172800 in 86400. Otherwise the listed time's own unit applies.
            const auto unit = serverTimeUnit(item, recorded.mtime, serverTimePrecision_);
            if (sizeDiffers || item.mtime.has_value() != recorded.mtime.has_value() ||
                timesDifferIn(item.mtime, recorded.mtime, unit))
                continue; // the times already show the change
            // A minute the server has since told to the second (MDTM) may vouch for the file after all.
            if (!racyOnServer(*found->second, found->second->racyRunStart, unit))
                continue;
            // A failed download or hash gives no value, which counts as changed.
            const auto hash = serverContent(path, item);
            if (!hash || *hash != found->second->contentHash || hash->empty()) {
                FPLog::write("[Sync] " + pathField(path) +
                             " was rewritten on the server within the time its listing can tell apart "
                             "\u2192 changed");
                // Copied into a string, since the key is only a view into the listing.
                changes_.onServer.insert(std::string(path));
            }
        }
    }

    // Files new on both sides whose size and recent second agree: one version, or two written within
    // the same second by different computers?
    void checkNewPairs(const Journal& journal, const LocalListing& local, const RemoteListing& remote,
                       std::int64_t runStarted) {
        // Candidates are server files outside the secure folder, with no journal entry and a time
        // no more than kRecentNewFileSeconds before runStarted. For example, runStarted 10000
        // admits times from 6400.
        std::unordered_map<std::string_view, const RemoteListingEntry*> candidates;
        for (const auto& item : remote.entries) {
            const auto path = normalizedRemotePathView(item.path);
            if (!item.isDirectory && item.mtime && *item.mtime >= runStarted - kRecentNewFileSeconds &&
                !SecureFolderConstants::isSecurePath(path) &&
                !path.starts_with(SecureFolderConstants::kRemoteFolder) && !journal.contains(path))
                candidates.emplace(path, &item);
        }
        if (candidates.empty())
            return;
        for (const auto& item : local.entries) {
            const auto found = item.isDirectory ? candidates.end() : candidates.find(item.path);
            if (found == candidates.end())
                continue;
            const auto& server = *found->second;
            // An unknown size, or one below 1, counts as equal.
            const bool sameSize =
                !server.sizeKnown || server.size < 1 || item.size < 1 || server.size == item.size;
            // Times are compared in the server entry's own precision.
            if (!sameSize || timesDifferIn(item.mtime, server.mtime, server.timePrecisionSeconds))
                continue; // the planner sees them differ
            const auto ours = driveContent(item.path);
            const auto theirs = serverContent(found->first, server);
            // An unreadable drive file, a failed fetch or a mismatch is recorded under onServer.
            if (ours.empty() || !theirs || *theirs != ours) {
                FPLog::write("[Sync] " + pathField(item.path) +
                             " is new on both sides with the same size and second but not the same content "
                             "\u2192 both versions kept");
                changes_.onServer.insert(item.path);
            }
        }
    }

    ContentChanges& changes() noexcept { return changes_; }

private:
    // Returns an empty string on any failure, including a vanished folder. Callers treat that as
    // changed.
    std::string driveContent(const std::string& path) const {
        try {
            const DriveFileLocation location(context_.syncBase, path, false);
            if (auto hashed = location.contentHash())
                return std::move(hashed->first);
        } catch (...) {
        }
        return {};
    }

    // Passes the listed size when it is known. Any exception gives nullopt, and the temporary copy
    // is removed either way.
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
    std::int64_t serverTimePrecision_;
    std::unordered_map<std::string_view, const JournalEntry*> onDrive_, onServer_;
    ContentChanges changes_;
};

} // namespace

// With runStart 1000, a time of 1000 or 1005 is racy and 999 is not. An entry without a time is
// never racy.
bool racyOnDrive(const JournalEntry& entry, std::int64_t runStart) noexcept {
    return entry.mtime && *entry.mtime >= runStart;
}

bool racyOnServer(const JournalEntry& entry, std::int64_t runStart,
                  std::int64_t serverTimePrecision) noexcept {
    // The server-side time is compared with the start that startOfTimeUnit gives for runStart in
    // that precision.
    const auto time = entry.onServer().mtime;
    return time && *time >= startOfTimeUnit(runStart, serverTimePrecision);
}

std::int64_t serverTimeUnit(const RemoteListingEntry& listed, const std::optional<std::int64_t>& recorded,
                            std::int64_t listingPrecision) noexcept {
    auto unit = listed.timePrecisionSeconds;
    // Only a coarse listing with a recorded time widens the unit. Days are tried before minutes
    // and the first match wins, so 172800 takes 86400 even though it also divides by 60.
    if (listingPrecision > 1 && recorded) {
        for (const std::int64_t coarse : {std::int64_t{86400}, std::int64_t{60}})
            if (*recorded % coarse == 0) {
                unit = std::max(unit, coarse);
                break;
            }
    }
    return unit;
}

// Skips directories, untimed entries and second-precise entries. Keeps an index when its listed
// time lies in the run's current unit, or when its journal entry is marked and still racy in that
// unit.
std::vector<std::size_t> entriesNeedingExactTimes(const Journal& journal, const RemoteListing& remote,
                                                  std::int64_t runStarted) {
    std::vector<std::size_t> wanted;
    for (std::size_t index = 0; index < remote.entries.size(); ++index) {
        const auto& item = remote.entries[index];
        const auto unit = item.timePrecisionSeconds;
        if (item.isDirectory || !item.mtime || unit <= 1)
            continue;
        const auto* recorded = journal.find(normalizedRemotePathView(item.path));
        if (*item.mtime >= startOfTimeUnit(runStarted, unit) ||
            (recorded && recorded->isRacy() && racyOnServer(*recorded, recorded->racyRunStart, unit)))
            wanted.push_back(index);
    }
    return wanted;
}

ContentChanges recheckRacyEntries(const Journal& journal, const LocalListing& local,
                                  const RemoteListing& remote, SyncRemoteClient& client,
                                  const RacyRecheckContext& context) noexcept {
    try {
        Recheck recheck(journal, client, context, remote.timePrecisionSeconds);
        recheck.checkDrive(local);
        recheck.checkServer(remote);
        // New pairs are compared only when the run's start is known.
        if (context.runStarted)
            recheck.checkNewPairs(journal, local, remote, *context.runStarted);
        return std::move(recheck.changes());
    } catch (...) {
        // An empty result counts nothing as changed.
        return {}; // out of memory: the entries are taken at their word, as before they were racy
    }
}

void settleRacyEntries(Journal& journal, std::int64_t runStarted, std::int64_t serverTimePrecision,
                       const std::filesystem::path& syncBase) noexcept {
    try {
        std::vector<std::pair<std::string, JournalEntry>> marked;
        for (const auto& [path, entry] : journal) {
            // Already-marked entries keep their earlier run start, and entries not racy for this
            // run are left alone.
            if (entry.isRacy() ||
                !(racyOnDrive(entry, runStarted) || racyOnServer(entry, runStarted, serverTimePrecision)))
                continue;
            // Marks a copy; the journal itself is not changed while it is being iterated.
            auto& racy = marked.emplace_back(path, entry).second;
            racy.racyRunStart = runStarted;
            try {
                const DriveFileLocation location(syncBase, path, false);
                // The hash is stored only if the drive file still matches the entry. Otherwise it
                // stays empty, which the next run counts as changed.
                if (auto hashed = location.contentHash();
                    hashed && sameAsRecorded(hashed->second.journalEntry(), entry))
                    racy.contentHash = std::move(hashed->first);
            } catch (...) {
                // Its folder is gone: no hash, so the next run counts the entry as changed.
            }
        }
        // The marked copies are written back only after the iteration ends.
        for (const auto& [path, entry] : marked)
            journal.insertOrAssign(path, entry);
    } catch (...) {
        // Out of memory: the entries stay unmarked and are taken at their word, as before.
    }
}

} // namespace tarnwick::SyncEngine
