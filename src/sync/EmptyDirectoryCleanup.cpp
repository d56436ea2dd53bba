#include "securefolder/SecureFolderConstants.h"
#include "sync/DirectoryAccess.h"
#include "sync/LocalPathRules.h"
#include "sync/LocalTree.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::SyncEngine {
namespace {

bool isJunkName(std::string_view name) noexcept {
    return std::find(junkFileNames.begin(), junkFileNames.end(), name) != junkFileNames.end();
}

bool isDirectoryEntry(int directoryDescriptor, const dirent& item) noexcept {
    if (item.d_type != DT_UNKNOWN)
        return item.d_type == DT_DIR;
    struct stat status {};
    return ::fstatat(directoryDescriptor, item.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode);
}

// Every directory below the root, relative and ending in "/", parents before their children. Dot-
// directories hold what other programs keep (a repository's empty "refs" folders), so they are
// neither entered nor removed; neither is the file system's "lost+found".
std::vector<std::string> directoriesBelow(int rootDescriptor) {
    std::vector<std::string> found;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        const std::string directory = std::move(pending.back());
        pending.pop_back();
        DirectoryStream stream(openDirectoryBeneath(rootDescriptor, directory));
        while (const dirent* item = stream.next()) {
            const std::string_view name = item->d_name;
            if (name.front() == '.' || (directory.empty() && name == "lost+found") ||
                !isDirectoryEntry(stream.descriptor(), *item))
                continue;
            found.push_back(directory + std::string(name) + "/");
            pending.push_back(found.back());
        }
    }
    return found;
}

using SyncedCheck = std::function<bool(std::string_view)>;

// Removes the junk files when nothing else is inside; false when the directory must stay.
bool emptyOfAllButJunk(int rootDescriptor, const std::string& directory, const SyncedCheck& isSynced) {
    DirectoryStream stream(openDirectoryBeneath(rootDescriptor, directory));
    if (!stream.isOpen())
        return false;
    std::vector<std::string> junk;
    while (const dirent* item = stream.next()) {
        if (!isJunkName(item->d_name) || (isSynced && isSynced(directory + item->d_name)))
            return false;
        junk.emplace_back(item->d_name);
    }
    if (stream.failed())
        return false;
    for (const auto& name : junk)
        ::unlinkat(stream.descriptor(), name.c_str(), 0);
    return true;
}

void removeIfEmpty(int rootDescriptor, const std::string& directory, const SyncedCheck& isSynced) {
    const std::string_view withoutSlash(directory.data(), directory.size() - 1);
    const auto name = lastPathComponent(withoutSlash);
    if (name == SecureFolderConstants::kLocalFolder ||
        !emptyOfAllButJunk(rootDescriptor, directory, isSynced))
        return;
    const auto parent = withoutSlash.substr(0, withoutSlash.size() - name.size());
    const FileDescriptor parentDescriptor = openDirectoryBeneath(rootDescriptor, parent);
    if (parentDescriptor)
        ::unlinkat(parentDescriptor.get(), std::string(name).c_str(), AT_REMOVEDIR);
}

} // namespace

void removeEmptyDirectories(const std::filesystem::path& root, const SyncedCheck& isSynced) noexcept {
    try {
        const FileDescriptor rootDescriptor = openDriveRoot(root);
        if (!rootDescriptor)
            return;
        auto directories = directoriesBelow(rootDescriptor.get());
        // A child's path is longer than its parent's, so children are handled first.
        std::stable_sort(directories.begin(), directories.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const auto& directory : directories)
            removeIfEmpty(rootDescriptor.get(), directory, isSynced);
    } catch (...) {
        // Out of memory: the remaining directories stay, which is harmless.
    }
}

} // namespace tarnwick::SyncEngine
