#pragma once

#include "platform/Uuid.h"
#include "sync/DirectoryAccess.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::SyncEngine {

// The hidden file at a drive's root that names the drive: a random identifier written when the drive is
// made (or first mounted by a version that knows markers). The journal records it, so a drive that
// comes back from elsewhere (a backup, the other drive mode) never meets a history that is not its own.
// The marker also names the account the drive belongs to, so no run ever pairs one account's server with
// another account's drive. Its text: the identity on the first line, the account on the second (markers
// of earlier versions hold the identity alone).
inline constexpr const char* kDriveMarkerName = ".tarnwick-drive-id";

struct DriveMarker {
    std::string identity;
    std::optional<std::string> account; // canonical text; none in markers of earlier versions
};

// The marker of the open drive root; none when there is no readable, well-formed marker.
std::optional<DriveMarker> readDriveMarker(int rootDescriptor) noexcept;
// The identity in the marker of the open drive root; none when there is no readable, well-formed marker.
std::optional<std::string> readDriveIdentity(int rootDescriptor) noexcept;

// Gives the drive at `driveRoot` a marker with a new random identity unless it has one already, and
// returns the drive's identity. With `account`, the marker names it (a marker of an earlier version
// gains the name, its identity kept); a marker that names another account throws Error (app domain, 7)
// and is left as it is. Throws Error (POSIX domain) when the marker cannot be written.
std::string ensureDriveIdentity(const std::filesystem::path& driveRoot,
                                const std::optional<Uuid>& account = std::nullopt);

// The drive a run started on, opened once. Later checks tell whether the path still leads to that very
// file system root with the same marker: an unmount, another account's drive mounted in its place or a
// lazily detached drive all fail them, so the run can stop before it deletes or replaces anything.
class RunDrive {
public:
    // Opens the drive root; throws Error (POSIX domain) when it cannot, and Error (app domain, 7) when
    // its marker names an account other than `account`.
    RunDrive(std::filesystem::path driveRoot, const Uuid& account);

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
