#include "sync/UnsyncedFiles.h"

#include "sync/LocalTree.h"

#include <algorithm>

namespace tarnwick::SyncEngine {
namespace {

constexpr const char* kLostAndFoundFolder = "lost+found/";

// The planner's notion of a local change: sizes count when both are known, times when both are.
bool differs(const LocalListingEntry& local, const JournalEntry& known) noexcept {
    return (local.size >= 1 && known.size >= 1 && local.size != known.size) ||
           (local.mtime && known.mtime && *local.mtime != *known.mtime);
}

// A folder the listing could not read may hold anything ("" is the drive root itself); "lost+found" at
// the root is left out on purpose and holds nothing of the user's.
std::optional<std::string> firstUnreadableFolder(const LocalListing& listing) {
    for (const auto& path : listing.unknownPaths)
        if (path.empty() || (path.ends_with('/') && path != kLostAndFoundFolder))
            return path;
    return std::nullopt;
}

} // namespace

UnsyncedFiles findUnsyncedFiles(const std::filesystem::path& driveRoot, const Journal& journal,
                                std::size_t examples) noexcept {
    UnsyncedFiles found;
    try {
        const auto listing = enumerateLocal(driveRoot);
        if (const auto unreadable = firstUnreadableFolder(listing))
            found.checkFailure = unreadable->empty()
                                     ? "The drive at " + driveRoot.string() + " could not be read."
                                     : "The folder \"" + *unreadable + "\" on the drive at " +
                                           driveRoot.string() + " could not be read.";
        for (const auto& entry : listing.entries) {
            if (entry.isDirectory)
                continue;
            const auto* known = journal.find(entry.path);
            if (known && !differs(entry, *known))
                continue;
            ++found.count;
            if (found.firstPaths.size() < examples)
                found.firstPaths.push_back(entry.path);
        }
    } catch (const std::exception& failure) {
        found.checkFailure = failure.what();
    }
    return found;
}

} // namespace tarnwick::SyncEngine
