#pragma once

#include "platform/Uuid.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::drive {

// "image": a per-account ext4 image mounted by fuse2fs at the mount point. "folder": a per-account
// folder in the data folder with the mount point a symbolic link to it, for systems without FUSE.
enum class DriveMode { image, folder };

inline constexpr const char* kDriveModeKey = "Tarnwick.driveMode";
inline constexpr const char* kMountPointKey = "Tarnwick.mountPoint";
inline constexpr const char* kVolumeName = "Tarnwick";

// Where an account's drive lives and where the user sees it.
struct DriveLayout {
    std::filesystem::path dataFolder;
    std::filesystem::path mountPoint; // absolute
    DriveMode mode = DriveMode::image;

    std::filesystem::path imageFile(const Uuid& account) const;   // "Tarnwick_<UUID>.img"
    std::filesystem::path driveFolder(const Uuid& account) const; // "Tarnwick_<UUID>"
};

// The mode the user chose under "Tarnwick.driveMode"; none when unset or not "image"/"folder".
std::optional<DriveMode> configuredDriveMode();

// True when this process can mount an image without root: /dev/fuse is usable and fuse2fs,
// fusermount3, mkfs.ext4, e2fsck and resize2fs are installed.
bool fuseAvailable() noexcept;

// The mount point from "Tarnwick.mountPoint" ("~/" and relative paths are taken from the home
// folder), else ~/Tarnwick; none without a home folder.
std::optional<std::filesystem::path> configuredMountPoint();

// The layout for the next mount from the user defaults and the data folder; none when the data folder
// or the home folder is unknown. Without a chosen mode: image where FUSE works, else folder.
std::optional<DriveLayout> currentDriveLayout();

std::string driveModeName(DriveMode mode);

} // namespace tarnwick::drive
