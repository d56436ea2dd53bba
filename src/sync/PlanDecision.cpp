#include "sync/PlanDecision.h"

#include "remote/SyncRemoteClient.h"

#include <array>

namespace tarnwick {
namespace {

// A size below 1 is an unknown size and never counts as a difference; times count only when both
// are known, in units of `timeUnit` seconds.
bool differ(const JournalEntry& a, const JournalEntry& b, std::int64_t timeUnit = 1) noexcept {
    return (a.size >= 1 && b.size >= 1 && a.size != b.size) || timesDifferIn(a.mtime, b.mtime, timeUnit);
}

// The server holds secure files encrypted, so only their times compare; one time missing and one
// known counts as a difference.
bool timesDiffer(const JournalEntry& a, const JournalEntry& b, std::int64_t timeUnit) noexcept {
    return a.mtime.has_value() != b.mtime.has_value() || timesDifferIn(a.mtime, b.mtime, timeUnit);
}

// Where both know the drive file's inode and nanosecond times, a rewrite within the second shows there
// (the change time moves even when a tool puts the old modification time back).
bool identityDiffers(const JournalEntry& local, const JournalEntry& journal) noexcept {
    return local.hasLocalIdentity() && journal.hasLocalIdentity() &&
           (local.inode != journal.inode || local.modifiedNanoseconds != journal.modifiedNanoseconds ||
            local.changedNanoseconds != journal.changedNanoseconds);
}

PathSituation classifyKnown(const PathStates& states, bool isSecurePath) noexcept {
    if (!states.local && !states.remote)
        return PathSituation::BothDeleted;
    const bool localChanged =
        states.local && (states.rewrittenLocally || differ(*states.local, *states.journal) ||
                         identityDiffers(*states.local, *states.journal));
    const auto lastOnServer = states.journal->onServer();
    const bool serverChanged =
        states.remote && (states.rewrittenOnServer ||
                          (isSecurePath ? timesDiffer(*states.remote, lastOnServer, states.serverTimeUnit)
                                        : differ(*states.remote, lastOnServer, states.serverTimeUnit)));
    // An edit on one side outweighs a deletion on the other: carrying the deletion over would lose it.
    if (!states.local && isSecurePath)
        return PathSituation::SecureDeletedLocally;
    if (!states.local)
        return serverChanged ? PathSituation::DeletedLocallyChangedOnServer : PathSituation::DeletedLocally;
    if (!states.remote)
        return localChanged ? PathSituation::DeletedOnServerChangedLocally : PathSituation::DeletedOnServer;
    if (localChanged)
        return serverChanged ? PathSituation::ChangedOnBoth : PathSituation::ChangedLocally;
    return serverChanged ? PathSituation::ChangedOnServer : PathSituation::Unchanged;
}

PathSituation classifyNew(const PathStates& states, bool isSecurePath) noexcept {
    if (!states.local)
        return PathSituation::OnlyOnServer;
    if (!states.remote)
        return PathSituation::OnlyLocal;
    if (isSecurePath)
        return timesDiffer(*states.local, *states.remote, states.serverTimeUnit)
                   ? PathSituation::NewAndDifferent
                   : PathSituation::SecureNewAndEqual;
    const bool contentDiffers = states.rewrittenLocally || states.rewrittenOnServer;
    return contentDiffers || differ(*states.local, *states.remote, states.serverTimeUnit)
               ? PathSituation::NewAndDifferent
               : PathSituation::NewAndEqual;
}

using enum PlannedAction;
using enum PathSituation;
// The decision tables; "\u2192" is the arrow, "\u2013" the en dash of the log lines.
constexpr std::array<PathDecision, 15> kDecisions = {{
    {BothDeleted, DropFromJournal, "[Sync] both deleted path=\"", "\" \u2192 drop from journal"},
    {SecureDeletedLocally, Download, "[Sync] secure folder path=\"",
     "\" deleted locally \u2192 restore from server"},
    {DeletedLocally, DeleteOnServer, "[Sync] user deleted path=\"", "\" \u2192 delete on server"},
    {DeletedLocallyChangedOnServer, Download, "[Sync] user deleted path=\"",
     "\" but it changed on server \u2192 download"},
    {DeletedOnServer, DeleteLocally, "[Sync] server deleted path=\"", "\" \u2192 delete locally"},
    {DeletedOnServerChangedLocally, Upload, "[Sync] server deleted path=\"",
     "\" but it changed locally \u2192 upload"},
    {ChangedOnBoth, DownloadKeepingLocalCopy, "[Sync] conflict path=\"", "\" \u2013 server wins (download)"},
    {ChangedLocally, Upload, "", ""},
    {ChangedOnServer, Download, "", ""},
    {Unchanged, KeepJournalEntry, "", ""},
    {OnlyOnServer, Download, "", ""},
    {OnlyLocal, Upload, "", ""},
    {NewAndDifferent, DownloadKeepingLocalCopy, "[Sync] path=\"",
     "\" on both but different \u2013 server wins (download)"},
    {NewAndEqual, KeepServerState, "", ""},
    {SecureNewAndEqual, KeepLocalState, "", ""},
}};

constexpr bool rowsFollowTheSituations() {
    for (std::size_t index = 0; index < kDecisions.size(); ++index)
        if (static_cast<std::size_t>(kDecisions[index].situation) != index)
            return false;
    return true;
}
static_assert(rowsFollowTheSituations(), "decisionFor indexes the table by situation");

} // namespace

PathSituation classifyPath(const PathStates& states, bool isSecurePath) noexcept {
    return states.journal ? classifyKnown(states, isSecurePath) : classifyNew(states, isSecurePath);
}

const PathDecision& decisionFor(PathSituation situation) noexcept {
    return kDecisions[static_cast<std::size_t>(situation)];
}

} // namespace tarnwick
