#pragma once

#include "drive/DriveLayout.h"
#include "drive/DriveMountResult.h"
#include "drive/ImageDrive.h"

namespace tarnwick::drive {

// Folder mode, for systems without FUSE: the drive is the account's folder in the data folder, and the
// mount point becomes a symbolic link to it. The sync engine works on the folder itself.
DriveMountResult mountFolderDrive(const DriveLayout& layout, const Uuid& account,
                                  const StartWithoutHistory& startWithoutHistory) noexcept;

// Removes the mount point when it is folder mode's link to a drive folder of this data folder; anything
// else there (a folder, the user's own link) is left alone.
void detachFolderDrive(const DriveLayout& layout) noexcept;

} // namespace tarnwick::drive
