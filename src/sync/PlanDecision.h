#pragma once

#include "sync/JournalEntry.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

// What one path looks like across the journal (J), the drive (L) and the server (R).
enum class PathSituation {
    BothDeleted,                   // J, neither L nor R
    SecureDeletedLocally,          // J and R, no L, inside the secure folder
    DeletedLocally,                // J and R, no L
    DeletedLocallyChangedOnServer, // J and R differing from J, no L
    DeletedOnServer,               // J and L, no R
    DeletedOnServerChangedLocally, // J and L differing from J, no R
    ChangedOnBoth,                 // J, L and R, both differ from J
    ChangedLocally,                // J, L and R, only L differs from J
    ChangedOnServer,               // J, L and R, only R differs from J
    Unchanged,                     // J, L and R, neither differs
    OnlyOnServer,                  // no J, R only
    OnlyLocal,                     // no J, L only
    NewAndDifferent,               // no J, L and R differ
    NewAndEqual,                   // no J, L and R agree (ordinary path)
    SecureNewAndEqual,             // no J, L and R agree (secure path)
};

enum class PlannedAction {
    DropFromJournal,
    Download,
    DownloadKeepingLocalCopy,
    Upload,
    DeleteLocally,
    DeleteOnServer,
    KeepJournalEntry,
    KeepServerState,
    KeepLocalState,
};

// The action for a situation and its log line: prefix + path + suffix, none when `logPrefix` is empty.
struct PathDecision {
    PathSituation situation;
    PlannedAction action;
    std::string_view logPrefix;
    std::string_view logSuffix;
};

// Size and time of one path in the journal, on the drive and on the server; none where it is absent.
struct PathStates {
    std::optional<JournalEntry> journal;
    std::optional<JournalEntry> local;
    std::optional<JournalEntry> remote;
    // A look at the content found the side changed although its size and time still match the journal.
    bool rewrittenLocally = false;
    bool rewrittenOnServer = false;
    // The seconds in which the server's time compares with the journal's or the drive's: 60 where the
    // listing gave minutes, 1 where both are exact.
    std::int64_t serverTimeUnit = 1;
};

// Which case of the decision tables applies. Needs at least one state.
PathSituation classifyPath(const PathStates& states, bool isSecurePath) noexcept;

const PathDecision& decisionFor(PathSituation situation) noexcept;

} // namespace tarnwick
