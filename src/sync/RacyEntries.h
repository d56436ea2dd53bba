#pragma once

#include "remote/SyncRemoteClient.h"
#include "sync/JournalEntry.h"
#include "sync/LocalTree.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarnwick::SyncEngine {

// Journal entries whose times cannot vouch for them, as git treats racily clean index entries: a time
// that is not older than the run that recorded it (in the listing's precision) leaves a same-size
// rewrite later in that second (or minute) unseen. Such entries are compared by content instead.

// True when the entry's drive time falls in or after the second `runStart`.
bool racyOnDrive(const JournalEntry& entry, std::int64_t runStart) noexcept;
// True when the entry's server time falls in or after the listing-precision interval (1 s, or 60 s
// for a listing in whole minutes) in which `runStart` lies.
bool racyOnServer(const JournalEntry& entry, std::int64_t runStart,
                  std::int64_t serverTimePrecision) noexcept;

// The unit in which a listed server time and the recorded one compare: the listed time's own, and on a
// server whose listings give minutes also the recorded time's, which may have come from such a
// listing (a whole minute or day is taken for one; an exact time in it costs at most a look at the
// content).
std::int64_t serverTimeUnit(const RemoteListingEntry& listed, const std::optional<std::int64_t>& recorded,
                            std::int64_t listingPrecision) noexcept;

// The listed files (indexes into `remote.entries`) whose time is coarser than a second and cannot vouch
// for them: listed in the unit in which the run that started at `runStarted` began (a same-size
// rewrite later in that minute would look the same), or recorded racy in the unit of the run that
// recorded them. Only those are worth asking the server's exact time for
// (SyncRemoteClient::refineListedTimes); the second then decides as for any listing.
std::vector<std::size_t> entriesNeedingExactTimes(const Journal& journal, const RemoteListing& remote,
                                                  std::int64_t runStarted);

// Which entries a look at the content found changed, by relative path (local form).
struct ContentChanges {
    std::unordered_set<std::string> onDrive;
    std::unordered_set<std::string> onServer;

    bool operator==(const ContentChanges&) const = default;
};

struct RacyRecheckContext {
    std::filesystem::path syncBase;
    std::string remotePathPrefix;
    bool secureFolderEnabled = false;
    // When the checking run started (whole seconds since 1970); none: new files are not compared.
    std::optional<std::int64_t> runStarted = std::nullopt;
};

// A file new on both sides with the same size and second is compared by content when that second is
// this recent: two computers writing one name within a second must not be taken for one version.
inline constexpr std::int64_t kRecentNewFileSeconds = 3600;

// Compares the content of each racy entry's file, where its size and time still match the journal,
// with the hash the journal kept: the drive's file is read; the server's is fetched into a private
// temporary file (ordinary paths only: a secure file is sealed anew on every upload). A side that
// cannot be read or has no hash counts as changed, so an edit is never taken for the old state. A
// file without an entry on both sides with the same size and a recent common second is compared
// across the sides; a difference puts it in `onServer` (the planner then keeps both versions). Writes
// one log line per change found. Never throws. The planner takes an unchanged racy entry at its word
// again (JournalEntry::withoutRacyMark); one a run could not settle stays marked.
ContentChanges recheckRacyEntries(const Journal& journal, const LocalListing& local,
                                  const RemoteListing& remote, SyncRemoteClient& client,
                                  const RacyRecheckContext& context) noexcept;

// Before the journal is saved by a run that started at `runStarted`: every unmarked entry racy for that
// run is marked with `runStarted` and the hash of its drive file (when the file is still what the
// entry records; an empty hash otherwise, which the next run takes for a change). Marked entries (put
// back unsettled) keep their mark.
void settleRacyEntries(Journal& journal, std::int64_t runStarted, std::int64_t serverTimePrecision,
                       const std::filesystem::path& syncBase) noexcept;

} // namespace tarnwick::SyncEngine
