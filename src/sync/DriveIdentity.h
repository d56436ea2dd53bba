#pragma once

#include "sync/DirectoryAccess.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::SyncEngine {

// The hidden file at a drive's root that names the drive: a random identifier written when the drive is
// made (or first mounted by a version that knows markers). The journal records it, so a drive that
// comes back from elsewhere (a backup, the other drive mode) never meets a history that is not its own.
inline constexpr const char* kDriveMarkerName = ".tarnwick-drive-id";

// The identity in the marker of the open drive root; none when there is no readable, well-formed marker.
std::optional<std::string> readDriveIdentity(int rootDescriptor) noexcept;

// Gives the drive at `driveRoot` a marker with a new random identity unless it has one already, and
// returns the drive's identity. Throws Error (POSIX domain) when the marker cannot be written.
std::string ensureDriveIdentity(const std::filesystem::path& driveRoot);

// The drive a run started on, opened once. Later checks tell whether the path still leads to that very
// file system root with the same marker: an unmount, another account's drive mounted in its place or a
// lazily detached drive all fail them, so the run can stop before it deletes or replaces anything.
class RunDrive {
public:
    // Opens the drive root; throws Error (POSIX domain) when it cannot.
    explicit RunDrive(std::filesystem::path driveRoot);

    const std::filesystem::path& path() const noexcept { return path_; }
    // The marker's identity as the run found it; none for an unmarked drive.
    const std::optional<std::string>& identity() const noexcept { return identity_; }
    // Throws Error (app domain) with a message for the user when the drive is no longer the one opened.
    void confirmStillMounted() const;

private:
    std::filesystem::path path_;
    FileDescriptor root_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::optional<std::string> identity_;
};

} // namespace tarnwick::SyncEngine
