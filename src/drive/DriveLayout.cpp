/*
 * Works out where an account's drive lives and where the user sees it, from the user defaults, the
 * home folder and the data folder. The mode is the one the user chose; without a choice it is
 * image when /dev/fuse and the five disk tools are usable, else folder. currentDriveLayout joins
 * the mode with the mount point and gives none when the data folder or the home folder is unknown.
 */
#include "drive/DriveLayout.h"

#include "config/AppPaths.h"
#include "drive/DriveTools.h"
#include "platform/UserDefaults.h"
#include "platform/XdgPaths.h"

#include <array>
#include <unistd.h>

namespace tarnwick::drive {

std::filesystem::path DriveLayout::imageFile(const Uuid& account) const {
    return dataFolder / ("Tarnwick_" + account.text() + ".img");
}

std::filesystem::path DriveLayout::driveFolder(const Uuid& account) const {
    return dataFolder / ("Tarnwick_" + account.text());
}

std::string driveModeName(DriveMode mode) {
    return mode == DriveMode::image ? "image" : "folder";
}

std::optional<DriveMode> configuredDriveMode() {
    const auto value = UserDefaults::standard().stringForKey(kDriveModeKey);
    if (value == "image")
        return DriveMode::image;
    if (value == "folder")
        return DriveMode::folder;
    return std::nullopt;
}

bool fuseAvailable() noexcept {
    // Merely existing is not enough: this process must be able to both read and write /dev/fuse.
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return false;
    constexpr std::array tools = {"fuse2fs", "fusermount3", "mkfs.ext4", "e2fsck", "resize2fs"};
    for (const char* tool : tools)
        if (!findTool(tool))
            return false;
    return true;
}

namespace {

std::filesystem::path withoutTrailingSeparator(std::filesystem::path path) {
    path = path.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty file name, so "/home/u/Tarnwick/"
    // stays "/home/u/Tarnwick/" and parent_path then gives "/home/u/Tarnwick". The root "/" is
    // kept as it is.
    return path.has_filename() || path == path.root_path() ? path : path.parent_path();
}

} // namespace

std::optional<std::filesystem::path> configuredMountPoint() {
    const auto home = xdg::homeFolder();
    if (!home)
        return std::nullopt;
    std::string chosen = UserDefaults::standard().stringForKey(kMountPointKey).value_or("");
    // "~/Drive" becomes the relative "Drive", which the return below joins to the home folder.
    if (chosen.starts_with("~/"))
        chosen = chosen.substr(2);
    // An unset value, an empty one or a bare "~" all become kVolumeName, so the default is
    // ~/Tarnwick.
    if (chosen.empty() || chosen == "~")
        chosen = kVolumeName;
    const std::filesystem::path mountPoint(chosen);
    return withoutTrailingSeparator(mountPoint.is_absolute() ? mountPoint : *home / mountPoint);
}

std::optional<DriveLayout> currentDriveLayout() {
    const auto dataFolder = AppPaths::applicationSupportBaseURL();
    const auto mountPoint = configuredMountPoint();
    if (!dataFolder || !mountPoint)
        return std::nullopt;
    // A chosen mode wins even where FUSE does not work.
    const auto mode = configuredDriveMode().value_or(fuseAvailable() ? DriveMode::image : DriveMode::folder);
    return DriveLayout{*dataFolder, *mountPoint, mode};
}

} // namespace tarnwick::drive
