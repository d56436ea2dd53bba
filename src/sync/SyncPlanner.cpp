#include "sync/SyncPlanner.h"

#include "platform/LogText.h"
#include "securefolder/SecureFolderConstants.h"
#include "sync/LocalPathRules.h"
#include "sync/PathTable.h"
#include "sync/PlanDecision.h"
#include "sync/UnknownSubtrees.h"

#include <algorithm>
#include <unordered_set>

namespace tarnwick::SyncEngine {
namespace {

constexpr std::size_t kListingEntriesLogged = 300;

namespace secure = SecureFolderConstants;

// The server's name of the secure folder is the local one behind a ".", so a normalised listing path
// turns into its local form by dropping one character, and a view into the listing can be the key.
static_assert(secure::kRemoteFolder.substr(1) == secure::kLocalFolder);

bool isInServerSecureFolder(std::string_view path) noexcept {
    return path == secure::kRemoteFolder || path.starts_with(secure::kRemotePrefix);
}

std::string_view inLocalForm(std::string_view serverPath) noexcept {
    return isInServerSecureFolder(serverPath) ? serverPath.substr(1) : serverPath;
}

// Where one path was found. The pointers refer into the planner's inputs, which outlive the table.
struct PathSources {
    const LocalListingEntry* local = nullptr;
    const RemoteListingEntry* remote = nullptr;
    const JournalEntry* journal = nullptr;
};

std::optional<JournalEntry> stateOf(const RemoteListingEntry* entry) {
    // A size the server did not tell is below 1, which no comparison counts and no download limits by.
    return entry ? std::optional(JournalEntry{entry->sizeKnown ? entry->size : -1, entry->mtime})
                 : std::nullopt;
}

std::optional<JournalEntry> stateOf(const JournalEntry* entry) {
    return entry ? std::optional(*entry) : std::nullopt;
}

// A drive file with its inode and nanosecond times, where the listing read them.
std::optional<JournalEntry> stateOf(const LocalListingEntry* entry) {
    if (!entry)
        return std::nullopt;
    if (entry->identity == LocalFileIdentity{})
        return JournalEntry{entry->size, entry->mtime};
    return entry->identity.journalEntry();
}

// `recorded` with the drive file's identity as listed now, when it had none (a journal of an earlier
// version) and the file agrees with it.
JournalEntry withLocalIdentity(JournalEntry recorded, const std::optional<JournalEntry>& local) {
    if (!recorded.hasLocalIdentity() && local && local->hasLocalIdentity() &&
        local->mtime == recorded.mtime) {
        recorded.inode = local->inode;
        recorded.modifiedNanoseconds = local->modifiedNanoseconds;
        recorded.changedNanoseconds = local->changedNanoseconds;
    }
    return recorded;
}

class Planner {
public:
    Planner(const RemoteListing& remote, const LocalListing& local, const Journal& journal,
            bool secureEnabled, const ContentChanges& contentChanges)
        : remote_(remote), local_(local), journal_(journal), secureEnabled_(secureEnabled),
          contentChanges_(contentChanges),
          paths_(std::max({remote.entries.size(), local.entries.size(), journal.size()}) * 5 / 4) {}

    SyncPlan run() {
        addRemoteEntries();
        addLocalEntries();
        forEachPrefetching(
            journal_, [](const Journal::Record& record) { return record.path; },
            [&](const Journal::Record& record) { paths_[record.path].journal = &record.value; });
        addUnknownSubtrees();
        findTypeClashes();
        log("[Sync] localFiles=" + std::to_string(localCount_) + " remoteFiles=" +
            std::to_string(remoteCount_) + " journalFiles=" + std::to_string(journal_.size()));
        plan_.keptEntries.reserve(paths_.records().size());
        for (const auto& [path, sources] : paths_.records())
            decide(path, sources);
        logSummary();
        return std::move(plan_);
    }

private:
    // The listing's path in local form, or none when the entry takes no part.
    std::optional<std::string_view> remotePathInLocalForm(const RemoteListingEntry& entry) {
        const auto path = normalizedRemotePathView(entry.path);
        if (!isSafeListingPath(path, entry.isDirectory)) {
            log("[Sync] dropped remote entry with unsafe path=\"" + escapedForLog(entry.path) + "\"");
            return std::nullopt;
        }
        // A server folder named like the local secure folder would be confused with it.
        if ((isInServerSecureFolder(path) && !secureEnabled_) || secure::isSecurePath(path))
            return std::nullopt;
        const auto local = inLocalForm(path);
        if (const auto skipped = firstSkippedPart(local)) {
            // The drive never shows such a name (a dot-folder is not even entered), so what lies below
            // it on the server must neither come down nor be taken as deleted locally.
            unknownRemotely_.add(*skipped);
            return std::nullopt;
        }
        return local;
    }

    // The path up to and including its first component the drive side would skip, or none.
    static std::optional<std::string_view> firstSkippedPart(std::string_view path) noexcept {
        std::size_t start = 0;
        while (start < path.size()) {
            const auto slash = path.find('/', start);
            const auto end = slash == std::string_view::npos ? path.size() : slash;
            if (shouldSkipLocalName(path.substr(start, end - start)))
                return path.substr(0, slash == std::string_view::npos ? end : end + 1);
            start = end + 1;
        }
        return std::nullopt;
    }

    // Visits the items in order while the table slots of items a few places ahead are already being
    // loaded: with a million paths nearly every lookup would otherwise wait for memory.
    template <typename Items, typename PathOf, typename Visit>
    void forEachPrefetching(const Items& items, PathOf pathOf, Visit visit) {
        constexpr std::ptrdiff_t kAhead = 8;
        for (auto item = items.begin(); item != items.end(); ++item) {
            if (items.end() - item > kAhead)
                paths_.prefetch(pathOf(*(item + kAhead)));
            visit(*item);
        }
    }

    void addRemoteEntries() {
        const auto likelyPath = [](const RemoteListingEntry& entry) {
            return inLocalForm(normalizedRemotePathView(entry.path));
        };
        forEachPrefetching(remote_.entries, likelyPath, [&](const RemoteListingEntry& entry) {
            const auto path = remotePathInLocalForm(entry);
            if (!path)
                return;
            if (entry.isDirectory)
                return void(remoteFolders_.insert(withoutTrailingSlash(*path)));
            auto& sources = paths_[*path];
            remoteCount_ += sources.remote == nullptr;
            sources.remote = &entry; // a later entry for the same path replaces an earlier one
        });
    }

    void addLocalEntries() {
        const auto pathOf = [](const LocalListingEntry& entry) { return std::string_view(entry.path); };
        forEachPrefetching(local_.entries, pathOf, [&](const LocalListingEntry& entry) {
            if (entry.isDirectory)
                return void(localFolders_.insert(withoutTrailingSlash(entry.path)));
            auto& sources = paths_[entry.path];
            localCount_ += sources.local == nullptr;
            sources.local = &entry;
        });
    }

    static std::string_view withoutTrailingSlash(std::string_view path) noexcept {
        return path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
    }

    // A file on one side where the other has a folder of the same name: neither can be written over
    // the other, so the local item moves aside and the server's comes down (both versions kept).
    void findTypeClashes() {
        if (remoteFolders_.empty() && localFolders_.empty())
            return;
        for (const auto& [path, sources] : paths_.records()) {
            if (sources.local && !sources.remote && remoteFolders_.contains(path)) {
                clashingLocalFiles_.insert(path);
                plan_.localMovesAside.push_back(
                    {std::string(path), false, *stateOf(sources.local), sources.local->identity});
                log("[Sync] type clash path=\"" + escapedForLog(path) +
                    "\": a file on the drive, a folder on the server \u2192 local file kept as a conflicted "
                    "copy");
            } else if (sources.remote && !sources.local && localFolders_.contains(path)) {
                clashingRemoteFiles_.insert(path);
                clashingLocalFolders_.add(path);
                plan_.localMovesAside.push_back({std::string(path), true, {}, {}});
                log("[Sync] type clash path=\"" + escapedForLog(path) +
                    "\": a folder on the drive, a file on the server \u2192 local folder kept as a "
                    "conflicted copy");
            }
        }
    }

    // True when the path was settled as part of a type clash.
    bool settledByTypeClash(std::string_view path, const PathSources& sources) {
        if (clashingRemoteFiles_.contains(path)) {
            plan_.downloads.push_back({std::string(path), secure::toRemotePath(path),
                                       secure::isSecurePath(path), *stateOf(sources.remote), std::nullopt,
                                       stateOf(sources.journal), false, LocalFileIdentity{}});
            return true;
        }
        // The local file or folder (with all inside it) moves aside; the next run uploads it as new.
        return clashingLocalFiles_.contains(path) || clashingLocalFolders_.covers(path);
    }

    void addUnknownSubtrees() {
        for (const auto& path : local_.unknownPaths)
            unknownLocally_.add(path);
        for (const auto& directory : remote_.unreadableDirectories) {
            const auto path = normalizedRemotePathView(directory);
            if (isInServerSecureFolder(path) && !secureEnabled_)
                continue;
            // A name that cannot be placed safely leaves the whole server side in doubt.
            unknownRemotely_.add(isSafeListingPath(path, true) ? inLocalForm(path) : "");
            log("[Sync] remote folder path=\"" + escapedForLog(directory) +
                "\" could not be listed \u2192 nothing below it is deleted");
        }
    }

    // Below a part of the tree either side could not list, nothing is deleted on either side, and a
    // file missing on the side that could not look is not copied there: it may exist unseen.
    bool mustLeaveAlone(std::string_view path, const PathSources& sources, PlannedAction action) const {
        if (unknownLocally_.empty() && unknownRemotely_.empty())
            return false;
        const bool coveredLocally = unknownLocally_.covers(path),
                   coveredRemotely = unknownRemotely_.covers(path);
        if (!coveredLocally && !coveredRemotely)
            return false;
        const bool deletes = action == PlannedAction::DeleteLocally ||
                             action == PlannedAction::DeleteOnServer ||
                             action == PlannedAction::DropFromJournal;
        return deletes || (coveredLocally && !sources.local) || (coveredRemotely && !sources.remote);
    }

    void decide(std::string_view path, const PathSources& sources) {
        if (shouldSkipLocalName(lastPathComponent(path)))
            return;
        const bool isSecure = secure::isSecurePath(path);
        if (isSecure && !secureEnabled_)
            return; // the secure folder is switched off: ignored, and its journal entries go
        if ((!clashingLocalFiles_.empty() || !clashingRemoteFiles_.empty()) &&
            settledByTypeClash(path, sources))
            return;
        const PathStates states{stateOf(sources.journal),
                                stateOf(sources.local),
                                stateOf(sources.remote),
                                rewritten(contentChanges_.onDrive, path),
                                rewritten(contentChanges_.onServer, path),
                                timeUnitOf(sources)};
        const auto& decision = decisionFor(classifyPath(states, isSecure));
        if (mustLeaveAlone(path, sources, decision.action)) {
            ++leftAlone_;
            if (sources.journal)
                plan_.keptEntries.insertOrAssign(path, *sources.journal);
            return;
        }
        apply(decision.action, path, states, sources.local ? sources.local->identity : LocalFileIdentity{},
              sources.remote, isSecure);
        if (!decision.logPrefix.empty())
            log(std::string(decision.logPrefix) + escapedForLog(path) + std::string(decision.logSuffix));
    }

    std::int64_t timeUnitOf(const PathSources& sources) const noexcept {
        if (!sources.remote)
            return 1;
        return serverTimeUnit(*sources.remote,
                              sources.journal ? sources.journal->onServer().mtime : std::nullopt,
                              remote_.timePrecisionSeconds);
    }

    void apply(PlannedAction action, std::string_view path, const PathStates& states,
               const LocalFileIdentity& localIdentity, const RemoteListingEntry* remote, bool isSecure) {
        const std::string_view remoteETag = remote ? std::string_view(remote->etag) : std::string_view();
        switch (action) {
        case PlannedAction::DropFromJournal:
            return;
        case PlannedAction::Download:
        case PlannedAction::DownloadKeepingLocalCopy: {
            plan_.downloads.push_back({std::string(path), secure::toRemotePath(path), isSecure,
                                       *states.remote, states.local, states.journal,
                                       action == PlannedAction::DownloadKeepingLocalCopy, localIdentity});
            return;
        }
        case PlannedAction::Upload: {
            plan_.uploads.push_back({std::string(path), secure::toRemotePath(path), isSecure, *states.local,
                                     states.journal, states.remote, std::string(remoteETag),
                                     remote ? remote->timePrecisionSeconds : 1});
            return;
        }
        case PlannedAction::DeleteLocally:
            plan_.localDeletions.push_back({std::string(path), *states.local, localIdentity});
            return;
        case PlannedAction::DeleteOnServer: {
            plan_.remoteDeletions.push_back(
                {std::string(path), secure::toRemotePath(path), *states.journal, std::string(remoteETag)});
            return;
        }
        case PlannedAction::KeepJournalEntry:
            // Found unchanged, by content where its times could not tell: taken at its word again.
            plan_.keptEntries.insertOrAssign(
                path, withLocalIdentity(states.journal->withoutRacyMark(), states.local));
            return;
        case PlannedAction::KeepServerState:
            plan_.keptEntries.insertOrAssign(path, withLocalIdentity(*states.remote, states.local));
            return;
        case PlannedAction::KeepLocalState:
            plan_.keptEntries.insertOrAssign(path, *states.local);
            return;
        }
    }

    void logSummary() {
        if (leftAlone_ > 0)
            log("[Sync] left " + std::to_string(leftAlone_) +
                " path(s) as they are below parts of the tree that could not be listed");
        log("[Sync] plan: download=" + std::to_string(plan_.downloads.size()) +
            " upload=" + std::to_string(plan_.uploads.size()) +
            " deleteLocal=" + std::to_string(plan_.localDeletions.size()) +
            " deleteRemote=" + std::to_string(plan_.remoteDeletions.size()));
    }

    void log(std::string line) { plan_.logLines.push_back(std::move(line)); }

    static bool rewritten(const std::unordered_set<std::string>& paths, std::string_view path) {
        return !paths.empty() && paths.contains(std::string(path));
    }

    const RemoteListing& remote_;
    const LocalListing& local_;
    const Journal& journal_;
    const bool secureEnabled_;
    const ContentChanges& contentChanges_;
    PathTable<PathSources> paths_;
    UnknownSubtrees unknownLocally_, unknownRemotely_;
    // Folder paths without their "/", as views into the inputs.
    std::unordered_set<std::string_view> remoteFolders_, localFolders_;
    std::unordered_set<std::string_view> clashingLocalFiles_, clashingRemoteFiles_;
    UnknownSubtrees clashingLocalFolders_;
    std::size_t localCount_ = 0, remoteCount_ = 0, leftAlone_ = 0;
    SyncPlan plan_;
};

} // namespace

std::string remoteListLogLine(std::string_view normalizedRoot, const RemoteListing& listing) {
    return "[Sync] remote LIST rootPath=\"" + std::string(normalizedRoot) +
           "\" count=" + std::to_string(listing.entries.size());
}

std::vector<std::string> remoteListingDumpLines(const RemoteListing& listing) {
    std::vector<std::string> lines;
    const auto& entries = listing.entries;
    for (std::size_t index = 0; index < entries.size() && index < kListingEntriesLogged; ++index)
        lines.push_back("[Sync]   [" + std::to_string(index + 1) + "] " +
                        (entries[index].isDirectory ? "dir" : "file") + ": " +
                        escapedForLog(entries[index].path) + " size=" + std::to_string(entries[index].size));
    if (entries.size() > kListingEntriesLogged)
        lines.push_back("[Sync]   ... and " + std::to_string(entries.size() - kListingEntriesLogged) +
                        " more (see first 300 above)");
    return lines;
}

SyncPlan planSync(const RemoteListing& remote, const LocalListing& local, const Journal& journal,
                  bool secureFolderEnabled, const ContentChanges& contentChanges) {
    return Planner(remote, local, journal, secureFolderEnabled, contentChanges).run();
}

} // namespace tarnwick::SyncEngine
