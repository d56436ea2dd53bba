/*
 * Decides whether a sync plan must stop before it deletes anything, and builds the message that
 * stops it. massDeletionStop applies a count threshold to each side separately. emptyListingStop
 * builds ListedFolders from the server listing. It stops when any planned drive deletion lies
 * under a folder the listing showed but showed nothing in. Both messages share a fixed start and a
 * fixed advice tail, which massDeletionSummary uses to recognise them and to cut the advice off.
 */
#include "sync/DeletionBrake.h"

#include "platform/LogText.h"
#include "securefolder/SecureFolderConstants.h"
#include "sync/LocalPathRules.h"

#include <string_view>
#include <unordered_set>

namespace tarnwick::SyncEngine {
namespace {

constexpr std::string_view kSummaryStart = "This sync would delete ";
constexpr std::string_view kCommandLineAdvice =
    " If these deletions are intended, allow them with \"tarnwick-cli sync --allow-deletions\".";

// Example: with 30 journal files, 16 deletions stop the run (16 is over 10 and 32 > 30), but 15 do
// not (30 is not more than 30).
bool tooMany(std::size_t deletions, std::size_t journalFiles) noexcept {
    return deletions > kDeletionsAlwaysAllowed && deletions * 2 > journalFiles;
}

// The folders a listing showed ("" for its root) and those it showed something in, in local form.
class ListedFolders {
public:
    explicit ListedFolders(const RemoteListing& listing) {
        // The root is inserted before any entry, so it counts as listed even when the listing is
        // empty.
        listed_.insert("");
        for (const auto& entry : listing.entries) {
            auto path = SecureFolderConstants::toLocalPath(normalizedRemotePathView(entry.path));
            // Trailing slashes are stripped so "a/b/" and "a/b" name the same folder.
            while (path.ends_with('/'))
                path.pop_back();
            if (entry.isDirectory)
                listed_.insert(path);
            // The run itself creates the secure folder, so alone it says nothing about the root.
            if (path == SecureFolderConstants::kLocalFolder)
                continue;
            // Every entry, file or folder, marks its parent as non-empty.
            nonEmpty_.insert(parentOf(path));
            // Marks each ancestor as non-empty too. Example: for "a/b/c" this adds "" (the parent
            // of "a") and "a" (the parent of "a/b"), and the line above already added "a/b".
            for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                nonEmpty_.insert(parentOf(path.substr(0, slash)));
        }
    }

    // The nearest folder above `path` that the listing showed, when the listing showed it empty.
    std::optional<std::string> emptyFolderAbove(std::string_view path) const {
        // The root is always listed, so the walk up ends there at the latest.
        for (auto folder = parentOf(path);; folder = parentOf(folder))
            if (listed_.contains(folder))
                return nonEmpty_.contains(folder) ? std::nullopt : std::optional<std::string>(folder);
    }

private:
    // A top-level name gives "", which is the root's key in both sets.
    static std::string parentOf(std::string_view path) {
        const auto slash = path.rfind('/');
        return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
    }

    std::unordered_set<std::string> listed_;
    std::unordered_set<std::string> nonEmpty_;
};

std::string shownFolder(const std::string& folder) {
    return folder.empty() ? std::string("the top folder") : "\"" + escapedForLog(folder) + "\"";
}

} // namespace

std::optional<std::string> emptyListingStop(const SyncPlan& plan, std::size_t journalFiles,
                                            const RemoteListing& listing) {
    const ListedFolders folders(listing);
    std::optional<std::string> emptyFolder;
    // Stops at the first deletion under an empty listed folder; only that folder is named in the
    // message.
    for (const auto& deletion : plan.localDeletions)
        if ((emptyFolder = folders.emptyFolderAbove(deletion.path)))
            break;
    if (!emptyFolder)
        return std::nullopt;
    // Built from kSummaryStart and kCommandLineAdvice so that massDeletionSummary can recognise it
    // later.
    return std::string(kSummaryStart) + std::to_string(plan.localDeletions.size()) +
           " file(s) on the drive and " + std::to_string(plan.remoteDeletions.size()) +
           " on the server of the " + std::to_string(journalFiles) + " synced files: the server listed " +
           shownFolder(*emptyFolder) + " as empty although it held synced files, so nothing was changed." +
           std::string(kCommandLineAdvice);
}

std::optional<std::string> massDeletionStop(const SyncPlan& plan, std::size_t journalFiles) {
    const auto onDrive = plan.localDeletions.size(), onServer = plan.remoteDeletions.size();
    // Each side is judged on its own; drive and server deletions are never added together.
    if (!tooMany(onDrive, journalFiles) && !tooMany(onServer, journalFiles))
        return std::nullopt;
    return std::string(kSummaryStart) + std::to_string(onDrive) + " file(s) on the drive and " +
           std::to_string(onServer) + " on the server, more than half of the " +
           std::to_string(journalFiles) + " synced files, so nothing was changed." +
           std::string(kCommandLineAdvice);
}

std::optional<std::string> massDeletionSummary(const std::string& runMessage) {
    const std::string_view message = runMessage;
    // Only a message with both the fixed start and the advice tail counts as a stop.
    if (!message.starts_with(kSummaryStart) || !message.ends_with(kCommandLineAdvice))
        return std::nullopt;
    // Removes the advice, leaving the text that ends with "so nothing was changed."
    return std::string(message.substr(0, message.size() - kCommandLineAdvice.size()));
}

} // namespace tarnwick::SyncEngine
