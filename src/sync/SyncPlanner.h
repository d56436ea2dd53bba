#pragma once

#include "remote/SyncRemoteClient.h"
#include "sync/JournalEntry.h"
#include "sync/LocalTree.h"
#include "sync/RacyEntries.h"
#include "sync/SyncPlan.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::SyncEngine {

// "[Sync] remote LIST rootPath=\"<root>\" count=<n>", written before the free-space query.
std::string remoteListLogLine(std::string_view normalizedRoot, const RemoteListing& listing);

// The first 300 raw listing entries, one line each, and a line counting the rest when there are more.
std::vector<std::string> remoteListingDumpLines(const RemoteListing& listing);

// Decides, file by file, what to transfer or delete. Pure: no file, network or log access; the log
// lines come back in the plan. Only files are compared. The server wins when both sides changed, and
// then the local file is marked to be kept as a conflict copy; an edit on one side wins over a
// deletion on the other (it is copied back instead of deleted). Server paths with an empty, "." or
// ".." component or a NUL are dropped. Below a part of the tree that either side could not list
// (`remote.unreadableDirectories`, `local.unknownPaths`), nothing whose absence on that side would
// matter is planned — no deletion on either side, no copy onto it — and journal entries stay. A path
// in `contentChanges` counts as changed on that side whatever its size and time say
// (recheckRacyEntries).
SyncPlan planSync(const RemoteListing& remote, const LocalListing& local, const Journal& journal,
                  bool secureFolderEnabled, const ContentChanges& contentChanges = {});

} // namespace tarnwick::SyncEngine
