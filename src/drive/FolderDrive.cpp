/*
 * Mounts a drive in folder mode. It resolves the account's folder and creates it privately when
 * missing, calling startWithoutHistory only in that case. It detaches any image drive at the mount
 * point, then points the mount point at the folder with a link made under a temporary name and
 * renamed into place. The mount point is replaced only when it is free: absent, an empty folder,
 * or a link to a folder named "Tarnwick_…" in this data folder. detachFolderDrive removes only
 * such a link.
 */
#include "drive/FolderDrive.h"

#include "config/FPLog.h"
#include "platform/XdgPaths.h"

namespace tarnwick::drive {
namespace {

namespace fs = std::filesystem;

bool isEmptyFolder(const fs::path& folder) {
    std::error_code error;
    // symlink_status keeps a link to an empty folder from counting, and any error gives false.
    return fs::is_directory(fs::symlink_status(folder, error)) && fs::is_empty(folder, error) && !error;
}

bool isDriveFolderLink(const DriveLayout& layout) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(layout.mountPoint, error)))
        return false;
    const auto target = fs::read_symlink(layout.mountPoint, error);
    // The link's target must sit directly in the resolved data folder, so a relative target or one
    // written through another path does not match.
    return !error && target.parent_path() == resolvedPath(layout.dataFolder) &&
           target.filename().string().starts_with(std::string(kVolumeName) + "_");
}

bool linksTo(const fs::path& mountPoint, const fs::path& folder) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(mountPoint, error)) &&
           fs::read_symlink(mountPoint, error) == folder && !error;
}

bool mountPointIsFree(const DriveLayout& layout) {
    std::error_code error;
    return !fs::exists(fs::symlink_status(layout.mountPoint, error)) || isEmptyFolder(layout.mountPoint) ||
           isDriveFolderLink(layout);
}

// Points the mount point at the drive folder, replacing an older link in one step. A file, a folder with
// files in it or the user's own link stays where it is; the drive is then reachable at its own path.
void linkMountPoint(const DriveLayout& layout, const fs::path& folder) {
    const auto& mountPoint = layout.mountPoint;
    if (linksTo(mountPoint, folder))
        return; // already right: a new link would change the home folder for nothing
    if (!mountPointIsFree(layout)) {
        FPLog::write("[SyncVolume] mount point " + mountPoint.string() + " is in use; the drive is " +
                     folder.string());
        return;
    }
    std::error_code error;
    // An empty folder is removed first, because rename cannot put a link in place of a folder.
    if (isEmptyFolder(mountPoint))
        fs::remove(mountPoint, error);
    fs::create_directories(mountPoint.parent_path(), error);
    // For example "/home/u/.Tarnwick.link", next to the mount point. Renaming it over an older
    // link swaps the two in one step, so the mount point is never missing.
    const auto link = mountPoint.parent_path() / ("." + mountPoint.filename().string() + ".link");
    // Clears a temporary link left behind by an earlier failed attempt.
    fs::remove(link, error);
    fs::create_directory_symlink(folder, link, error);
    if (!error)
        fs::rename(link, mountPoint, error);
    if (error) {
        FPLog::write("[SyncVolume] cannot link " + mountPoint.string() + " to the drive: " + error.message());
        // The temporary link is removed after the failure has been logged; any error from the
        // removal is ignored.
        fs::remove(link, error);
    }
}

} // namespace

DriveMountResult mountFolderDrive(const DriveLayout& layout, const Uuid& account,
                                  const StartWithoutHistory& startWithoutHistory) noexcept {
    try {
        const auto folder = resolvedPath(layout.driveFolder(account));
        std::error_code error;
        // This is decided before creating the folder, so a folder that already exists never resets
        // the history. An error from exists counts as missing, and the directory check below still
        // applies.
        const bool created = !fs::exists(folder, error);
        if (created)
            xdg::createPrivateFolder(folder, 0700);
        if (!fs::is_directory(folder, error))
            return DriveMountResult::failed("The drive folder " + folder.string() + " could not be created.");
        // This runs only after the new folder is confirmed to be a directory.
        if (created)
            startWithoutHistory(account);
        detachImageDrive(layout.mountPoint); // an image drive of an earlier mode would hide the link
        linkMountPoint(layout, folder);
        FPLog::write(created ? "[SyncVolume] created and mounted account " + account.text() + " at " +
                                   folder.string()
                             : "[SyncVolume] mounted account " + account.text() + " → " + folder.string());
        return markedDrive(folder, account);
    } catch (const std::exception& error) {
        FPLog::write(std::string("[SyncVolume] mount failed: ") + error.what());
        return DriveMountResult::failed(std::string("The drive could not be mounted: ") + error.what());
    }
}

void detachFolderDrive(const DriveLayout& layout) noexcept {
    try {
        std::error_code error;
        // A folder or the user's own link at the mount point stays in place.
        if (isDriveFolderLink(layout))
            fs::remove(layout.mountPoint, error);
    } catch (...) {
    }
}

} // namespace tarnwick::drive
