#pragma once

#include <filesystem>
#include <optional>

namespace tarnwick::xdg {

// $XDG_DATA_HOME/Tarnwick (default ~/.local/share/Tarnwick); none when neither the variable nor HOME
// is set. Does not create the folder.
std::optional<std::filesystem::path> dataFolder() noexcept;

// $XDG_CONFIG_HOME/Tarnwick (default ~/.config/Tarnwick); none when neither is set.
std::optional<std::filesystem::path> configFolder() noexcept;

// $XDG_CONFIG_HOME (default ~/.config), for files other desktop programs share (bookmarks).
std::optional<std::filesystem::path> configHome() noexcept;

// The user's home folder from HOME, or none.
std::optional<std::filesystem::path> homeFolder() noexcept;

// Creates the folder and its parents; the folder itself gets the given mode. Errors are ignored.
void createPrivateFolder(const std::filesystem::path& folder, unsigned mode = 0700) noexcept;

} // namespace tarnwick::xdg
