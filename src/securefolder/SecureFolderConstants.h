#pragma once

#include <string>
#include <string_view>

namespace tarnwick::SecureFolderConstants {

// The encrypted folder at the top of the drive. The server keeps it under a dot-name so that the
// server's other clients show it as hidden; names inside it stay in clear on both sides.
inline constexpr std::string_view kLocalFolder = "@TarnVault";
inline constexpr std::string_view kLocalPrefix = "@TarnVault/";
inline constexpr std::string_view kRemoteFolder = ".@TarnVault";
inline constexpr std::string_view kRemotePrefix = ".@TarnVault/";

// True for the local folder itself and anything below it; one leading "/" is ignored.
bool isSecurePath(std::string_view path) noexcept;

// Local relative path -> server relative path. Paths outside the folder come back unchanged (leading
// "/" included); a path inside it loses its leading "/" and gets the server folder name.
std::string toRemotePath(std::string_view path);

// The inverse of toRemotePath: server relative path -> local relative path.
std::string toLocalPath(std::string_view path);

} // namespace tarnwick::SecureFolderConstants
