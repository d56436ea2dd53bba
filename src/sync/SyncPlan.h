#pragma once

#include "sync/JournalEntry.h"
#include "sync/LocalFileIdentity.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// What the planner decided, file by file, for execution to carry out. Every path is relative, in the
// local form of the secure folder ("@TarnVault/…") and appears in at most one list. `serverPath` is
// the same file on the server (".@TarnVault/…" inside the secure folder): put the run's remote path
// prefix in front of it. The order of the lists carries no meaning.
//
// The sizes and times recorded here are what the planner saw. Execution compares the local file with
// `local` and `localIdentity` right before it replaces or deletes it and skips the file for this run
// when they differ (it changed after the drive was listed).

// Fetch the server's file over whatever is (or is not) at the local path.
struct PlannedDownload {
    std::string path;
    std::string serverPath;
    bool isSecure = false;                // decrypt after fetching
    JournalEntry remote;                  // as listed: the local file gets this time; journal fallback
    std::optional<JournalEntry> local;    // the local file being replaced, if there is one
    std::optional<JournalEntry> previous; // journal entry as loaded: put back when the download fails
    // The local file differs from the server's and both were edited (or there was no common history):
    // rename it to a conflict copy before the download replaces it, so no local edit is lost.
    bool keepLocalAsConflictCopy = false;
    LocalFileIdentity localIdentity = {}; // the local file as listed; all zero when unknown

    bool operator==(const PlannedDownload&) const = default;
};

// Send the local file to the server.
struct PlannedUpload {
    std::string path;
    std::string serverPath;
    bool isSecure = false; // encrypt before sending
    JournalEntry local;    // as enumerated: an upload whose source changed meanwhile is not recorded
    std::optional<JournalEntry> previous; // put back when the upload fails
    // The server's file as listed, none when there was none: another computer's write since then is
    // not replaced where the server can tell.
    std::optional<JournalEntry> remote = std::nullopt;
    std::string remoteETag = {};          // the listing's entity tag for `remote`; empty when none
    std::int64_t remoteTimePrecision = 1; // what the time of `remote` is exact to (60: a minute)

    bool operator==(const PlannedUpload&) const = default;
};

// Delete the local file (the server deleted it). Its path leaves the journal whatever happens.
struct PlannedLocalDeletion {
    std::string path;
    JournalEntry local;                   // as enumerated
    LocalFileIdentity localIdentity = {}; // as listed; all zero when unknown

    bool operator==(const PlannedLocalDeletion&) const = default;
};

// Delete the file on the server (the user deleted it locally).
struct PlannedRemoteDeletion {
    std::string path;
    std::string serverPath;
    JournalEntry previous; // put back when the deletion fails, so the next run tries again
    // The listing's entity tag for the file, empty when none: a server that can tell deletes only that
    // version.
    std::string remoteETag = {};

    bool operator==(const PlannedRemoteDeletion&) const = default;
};

// Move a local item aside under its conflicted-copy name: it is a file where the server has a folder
// of the same name, or a folder where the server has a file. The server's side then comes down in
// its place, and the next run uploads the copy; nothing is deleted.
struct PlannedMoveAside {
    std::string path; // no trailing "/"
    bool isFolder = false;
    JournalEntry local;                   // a file as enumerated (unused for a folder)
    LocalFileIdentity localIdentity = {}; // a file as listed; all zero for a folder and when unknown

    bool operator==(const PlannedMoveAside&) const = default;
};

struct SyncPlan {
    std::vector<PlannedMoveAside> localMovesAside;
    std::vector<PlannedLocalDeletion> localDeletions;
    std::vector<PlannedDownload> downloads;
    std::vector<PlannedUpload> uploads;
    std::vector<PlannedRemoteDeletion> remoteDeletions;
    // The next journal's entries for files that need no work (unchanged, or found equal on both sides);
    // execution adds the transferred files and the failed ones' previous entries, then saves.
    Journal keptEntries;
    // Debug log lines of the planning, in order, for the run to write.
    std::vector<std::string> logLines;

    std::size_t total() const noexcept {
        return localMovesAside.size() + localDeletions.size() + downloads.size() + uploads.size() +
               remoteDeletions.size();
    }
};

} // namespace tarnwick
