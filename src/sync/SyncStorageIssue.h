#pragma once

#include <set>

namespace tarnwick {

// Which storage a failed operation found full. Runs collect these in a set and raise at most one alert
// per kind at their end.
enum class SyncStorageIssue { localDiskFull, remoteDiskFull };

using SyncStorageIssues = std::set<SyncStorageIssue>;

} // namespace tarnwick
