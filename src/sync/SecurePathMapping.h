#pragma once

#include <string>
#include <string_view>

// The secure folder's two names: "@TarnVault" on the drive and in the journal, ".@TarnVault" on the
// server. Kept private to the sync engine until the secure-folder module offers the same rules.
namespace tarnwick::SyncEngine::securePaths {

inline constexpr std::string_view kLocalName = "@TarnVault";
inline constexpr std::string_view kServerName = ".@TarnVault";

// True when `path` (one leading "/" ignored) is `folder` itself or lies inside it.
inline bool isInFolder(std::string_view path, std::string_view folder) noexcept {
    if (path.starts_with('/'))
        path.remove_prefix(1);
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// A local-form path inside the secure folder.
inline bool isSecurePath(std::string_view path) noexcept {
    return isInFolder(path, kLocalName);
}

// A server-form path inside the secure folder's server directory.
inline bool isSecureServerPath(std::string_view path) noexcept {
    return isInFolder(path, kServerName);
}

// Local form to server form: "@TarnVault/x" becomes ".@TarnVault/x" (without a leading "/"); other
// paths are returned unchanged.
inline std::string toRemotePath(std::string_view path) {
    if (!isSecurePath(path))
        return std::string(path);
    if (path.starts_with('/'))
        path.remove_prefix(1);
    return "." + std::string(path);
}

// Server form to local form: a path whose first component is ".@TarnVault" gets "@TarnVault" instead,
// as a view into `path` (only the leading "." goes).
inline std::string_view toLocalPathView(std::string_view path) noexcept {
    return path.starts_with(kServerName) &&
                   (path.size() == kServerName.size() || path[kServerName.size()] == '/')
               ? path.substr(1)
               : path;
}

} // namespace tarnwick::SyncEngine::securePaths
