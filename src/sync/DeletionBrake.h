#pragma once

#include "remote/SyncRemoteClient.h"
#include "sync/SyncPlan.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwick::SyncEngine {

// A listing that succeeds but comes back empty or short (a server whose storage is not mounted, an
// answer the parser could not read) looks like a mass deletion. A plan that would delete more than
// half of the journal's files on either side, and more than this many, stops the run until the user
// allows it.
inline constexpr std::size_t kDeletionsAlwaysAllowed = 10;

// The message that ends such a run before anything is deleted (how many files would go, and how to
// allow it), or none when the plan may run.
std::optional<std::string> massDeletionStop(const SyncPlan& plan, std::size_t journalFiles);

// A server whose storage went away often lists a folder, or the whole root, as empty: no count of
// deletions is small enough to take that on trust. The message that ends a run whose plan deletes on
// the drive files of a folder the server listed as empty (the root included), or none. Folders that
// could not be listed plan no deletions at all, so they never count here.
std::optional<std::string> emptyListingStop(const SyncPlan& plan, std::size_t journalFiles,
                                            const RemoteListing& listing);

// For a run's message that is such a stop: how many files would go, without the advice for the command
// line, so a window can ask the question itself. None for any other message.
std::optional<std::string> massDeletionSummary(const std::string& runMessage);

} // namespace tarnwick::SyncEngine
