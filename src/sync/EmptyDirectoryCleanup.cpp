#include "securefolder/SecureFolderConstants.h"
#include "sync/DirectoryAccess.h"
#include "sync/LocalPathRules.h"
#include "sync/LocalTree.h"

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::SyncEngine {
namespace {

bool isJunkName(std::string_view name) noexcept {
    return std::find(junkFileNames.begin(), junkFileNames.end(), name) != junkFileNames.end();
}

// The folders that hold the removed files and their parents up to the drive root (not included),
// relative and ending in "/", children before their parents.
std::vector<std::string> foldersAbove(const std::vector<std::string>& removedFiles) {
    std::set<std::string> folders;
    for (const auto& file : removedFiles)
        for (auto slash = file.rfind('/'); slash != std::string::npos && slash > 0;
             slash = file.rfind('/', slash - 1))
            if (!folders.insert(file.substr(0, slash + 1)).second)
                break; // its parents are in already
    std::vector<std::string> ordered(folders.begin(), folders.end());
    // A child's path is longer than its parent's, so children are handled first.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return ordered;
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

void removeFoldersEmptiedBy(const std::filesystem::path& root, const std::vector<std::string>& removedFiles,
                            const SyncedCheck& isSynced) noexcept {
    try {
        if (removedFiles.empty())
            return;
        const FileDescriptor rootDescriptor = openDriveRoot(root);
        if (!rootDescriptor)
            return;
        for (const auto& directory : foldersAbove(removedFiles))
            removeIfEmpty(rootDescriptor.get(), directory, isSynced);
    } catch (...) {
        // Out of memory: the remaining directories stay, which is harmless.
    }
}

} // namespace tarnwick::SyncEngine
