#pragma once

#include "drive/DriveLayout.h"
#include "drive/DriveMountResult.h"

#include <functional>

namespace tarnwick::drive {

// Called when an account's drive starts without its files (a new image, or one repaired after a crash),
// before the drive is published: the account's sync history must go, or the next sync would take the
// missing files for deletions.
using StartWithoutHistory = std::function<void(const Uuid& account)>;

// Mounts the account's image at the layout's mount point, creating, repairing and growing it first;
// adopts it when an earlier process mounted it already. Blocks while the tools run; never throws.
DriveMountResult mountImageDrive(const DriveLayout& layout, const Uuid& account,
                                 const StartWithoutHistory& startWithoutHistory) noexcept;

// Detaches the fuse2fs drive at the mount point, lazily when files on it are open, and waits a little
// for its fuse2fs process to finish. Nothing mounted there, or another kind of mount: nothing happens.
void detachImageDrive(const std::filesystem::path& mountPoint) noexcept;

// The mounted drive at `root` after making sure it carries its identity marker naming `account` (a drive
// made by an earlier version gets one at its first mount); failed when the marker cannot be written or
// names another account.
DriveMountResult markedDrive(const std::filesystem::path& root, const Uuid& account) noexcept;

// A path as the kernel reports it in the mount table: absolute, symbolic links resolved, no trailing "/".
std::filesystem::path resolvedPath(const std::filesystem::path& path) noexcept;

} // namespace tarnwick::drive
