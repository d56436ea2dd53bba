#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::SyncEngine {

// Names that do not count as content when deciding whether a directory is empty.
inline constexpr std::array<std::string_view, 4> junkFileNames = {".DS_Store", ".localized", "Thumbs.db",
                                                                  "desktop.ini"};

// True for a name (one path component) that never takes part in synchronisation: dot-names and the
// custom-icon file "Icon\r" with its look-alikes ("Icon", "Icon?", "(Icon)", "Icon!"). Case-sensitive.
bool shouldSkipLocalName(std::string_view name) noexcept;

// The last component of a relative path, or the whole path when it has no "/".
std::string_view lastPathComponent(std::string_view path) noexcept;

// A server path in relative form: leading "./" pairs removed, then leading "/" characters. Nothing
// else changes (a "./" uncovered by removing "/" stays).
std::string normalizeRemotePath(std::string_view path);
// The same, as a view into `path` (normalising only ever removes a prefix).
std::string_view normalizedRemotePathView(std::string_view path) noexcept;

// True when every "/"-separated component of a listing path is a real name: none is empty, "." or
// "..", and there is no NUL. A directory's one trailing "/" is allowed.
bool isSafeListingPath(std::string_view path, bool isDirectory) noexcept;

// The local location of a relative path: the drive root followed by the path's components, with
// "." and empty components dropped; an empty path gives the drive root. Throws Error when the path
// has a ".." component or a NUL, or when a folder on the way that exists is a symbolic link, so no
// caller can reach outside the drive. The last component itself is not checked: callers replace or
// remove it with rename and unlink, which never follow it.
std::filesystem::path localFileURL(const std::filesystem::path& syncBase, std::string_view relPath);

} // namespace tarnwick::SyncEngine
