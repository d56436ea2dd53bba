/*
 * Recognises and deletes the hidden temporary files that an interrupted download or decryption
 * leaves on the drive. Each path is opened through DriveFileLocation without creating folders.
 * Errors are swallowed, and only the number of removals is logged.
 */
#include "sync/DownloadLeftovers.h"

#include "config/FPLog.h"
#include "sync/DriveFiles.h"

namespace tarnwick::SyncEngine {

bool isDownloadLeftover(std::string_view name) noexcept {
    return (name.starts_with(".tarnwick-download-") || name.starts_with(".tarnwick-decrypt-")) &&
           name.ends_with(".part");
}

void removeDownloadLeftovers(const std::filesystem::path& syncBase,
                             const std::vector<std::string>& paths) noexcept {
    std::size_t removed = 0;
    for (const auto& path : paths) {
        try {
            const DriveFileLocation location(syncBase, path, false);
            // identity() is empty for anything that is not a regular file, so a link or folder
            // with a leftover-style name is never unlinked.
            if (location.identity() && location.remove(location.name()))
                ++removed;
        } catch (...) {
            // The folder went away meanwhile: nothing left to remove there.
        }
    }
    if (removed > 0)
        FPLog::write("[Sync] removed " + std::to_string(removed) +
                     " unfinished download file(s) of earlier runs");
}

} // namespace tarnwick::SyncEngine
