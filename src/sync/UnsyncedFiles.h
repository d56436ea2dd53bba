#pragma once

#include "sync/JournalEntry.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// Files on a drive that the server may not have: new or changed since the last sync, or a drive that
// could not be looked at.
struct UnsyncedFiles {
    std::size_t count = 0;
    // The first few of them, relative to the drive root.
    std::vector<std::string> firstPaths;
    // Why the drive could not be checked; its files must then be taken as unsynced.
    std::optional<std::string> checkFailure;

    bool anyAtRisk() const noexcept { return count > 0 || checkFailure.has_value(); }
};

namespace SyncEngine {

// The files below `driveRoot` that are not in `journal` or differ from it in size or time, as the
// planner would judge them; no server is asked. Keeps at most `examples` paths. Never fails.
UnsyncedFiles findUnsyncedFiles(const std::filesystem::path& driveRoot, const Journal& journal,
                                std::size_t examples = 5) noexcept;

} // namespace SyncEngine
} // namespace tarnwick
