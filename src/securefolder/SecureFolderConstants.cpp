/*
 * Maps paths between the local secure-folder name and the server's dot-name; tests ignore one
 * leading "/", and paths outside the folder come back as given.
 */
#include "securefolder/SecureFolderConstants.h"

namespace tarnwick::SecureFolderConstants {
namespace {

std::string_view withoutLeadingSlash(std::string_view path) noexcept {
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return path;
}

// The prefix carries the trailing "/", so "@TarnVaultX" is not inside "@TarnVault".
bool isInFolder(std::string_view path, std::string_view folder, std::string_view prefix) noexcept {
    return path == folder || path.starts_with(prefix);
}

// Swaps the folder name at the start of `path` (already known to be inside `fromFolder`).
std::string replaceFolder(std::string_view path, std::string_view fromFolder, std::string_view toFolder) {
    // Example: "@TarnVault/a.txt" mapped to the remote folder gives ".@TarnVault/a.txt".
    std::string mapped(toFolder);
    mapped.append(path.substr(fromFolder.size()));
    return mapped;
}

std::string mapIfInside(std::string_view path, std::string_view fromFolder, std::string_view fromPrefix,
                        std::string_view toFolder) {
    const std::string_view relative = withoutLeadingSlash(path);
    // An outside path keeps its leading "/"; an inside one is rebuilt from the stripped form.
    if (!isInFolder(relative, fromFolder, fromPrefix))
        return std::string(path);
    return replaceFolder(relative, fromFolder, toFolder);
}

} // namespace

bool isSecurePath(std::string_view path) noexcept {
    return isInFolder(withoutLeadingSlash(path), kLocalFolder, kLocalPrefix);
}

std::string toRemotePath(std::string_view path) {
    return mapIfInside(path, kLocalFolder, kLocalPrefix, kRemoteFolder);
}

std::string toLocalPath(std::string_view path) {
    return mapIfInside(path, kRemoteFolder, kRemotePrefix, kLocalFolder);
}

} // namespace tarnwick::SecureFolderConstants
