#pragma once

#include "drive/SyncVolumeManager.h"

#include <cstdint>
#include <string>

namespace tarnwick {

// Puts the drive into the file manager's sidebar: a line in the GTK bookmarks file
// ($XDG_CONFIG_HOME/gtk-3.0/bookmarks) and, where KDE keeps one, an entry in its places file. Main thread.
namespace DriveSidebar {

// The message for the settings window: "Added to file manager sidebar. …", "Drive not mounted. …" or
// "Could not add to sidebar (it may already be there, or see error <code>).". Never fails.
std::string addTarnwickToFinderSidebar(const SyncVolumeManager& volume);

// Adds `path` (an absolute file-system path, NUL-terminated UTF-8) to every sidebar list the desktop
// keeps, each written whole and atomically. 0 when an entry was added; 1 when every list has it
// already; -1 when a list could not be read or written; -2 for a path that is not absolute.
std::int32_t addPathToFinderFavorites(const char* path) noexcept;

} // namespace DriveSidebar
} // namespace tarnwick
