#pragma once

#include "remote/SyncRemoteClient.h"
#include "sync/LocalFileIdentity.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick {

// A local item has the shape of a remote one: relative path (directories end in "/"), size (0 for
// directories and when unknown), directory flag, optional time in whole seconds since 1970; a file
// also carries what it was when listed, for the checks right before execution replaces or deletes it
// (all zero when unknown).
struct LocalListingEntry : RemoteListingEntry {
    LocalFileIdentity identity = {};
};

struct LocalListing {
    std::vector<LocalListingEntry> entries;
    // Relative paths whose content this listing cannot vouch for, so nothing below them may be taken
    // as deleted: folders that could not be read (ending in "/"; "" for the drive root itself), items
    // that could not be examined, and what is left out on purpose although it may hide content
    // (symbolic links, special files, "lost+found" at the drive root).
    std::vector<std::string> unknownPaths;
    // Symbolic links and special files that were skipped, for the run's log.
    std::vector<std::string> skippedLinksAndSpecialFiles;
    // Hidden temporary files of downloads that never finished (isDownloadLeftover), relative paths.
    std::vector<std::string> downloadLeftovers;
};

namespace SyncEngine {

// Everything below the drive root, in no particular order, the root itself not included. Dot-names
// are skipped and dot-directories not entered; other skipped names (shouldSkipLocalName) are left out
// but their directories are entered. Symbolic links are never followed. Writes one log line naming
// the skipped links and special files and one per folder that could not be read. Never fails.
LocalListing enumerateLocal(const std::filesystem::path& base) noexcept;

// Deletes the folders that `removedFiles` (relative paths of files this run removed from the drive)
// leave holding nothing but junk files, together with those junk files, and then their parents that
// this leaves empty, children before parents. A folder the user made and the run emptied nothing in
// stays, even when it is empty. A junk-named file for which `isSynced` (relative path) is true is
// content, not junk: its folder stays. Never removes the root or a folder named "@TarnVault", and
// never goes through a symbolic link. Failures leave the directory in place.
void removeFoldersEmptiedBy(const std::filesystem::path& root, const std::vector<std::string>& removedFiles,
                            const std::function<bool(std::string_view)>& isSynced = {}) noexcept;

} // namespace SyncEngine
} // namespace tarnwick
