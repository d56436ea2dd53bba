#pragma once

#include "drive/DriveLayout.h"
#include "drive/DriveMountResult.h"
#include "drive/ImageDrive.h"
#include "drive/SerialWorkQueue.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace tarnwick {

// Attaches the current account's drive and publishes its root folder, the local side of every sync.
// Image mode: a sparse ext4 image per account in the data folder, mounted by fuse2fs at the mount point;
// folder mode: a plain folder per account with the mount point linked to it. All drive work runs one
// item at a time on the queue "Tarnwick.syncVolume"; completions arrive on the main thread (MainQueue).
class SyncVolumeManager {
public:
    // What the manager reads from the rest of the application; tests pass their own.
    struct Environment {
        // The account whose drive mount() attaches; read on the thread that calls mount().
        std::function<std::optional<Uuid>()> currentAccountId;
        // Data folder, mount point and mode; read on the queue at every mount and unmount.
        std::function<std::optional<drive::DriveLayout>()> layout;
        // Drops the account's sync history when its drive starts without (some of) its files.
        drive::StartWithoutHistory startWithoutHistory;
    };
    using MountCompletion = std::function<void(const DriveMountResult&)>;

    explicit SyncVolumeManager(Environment environment);

    // Main thread. Attaches the current account's drive (adopting one an earlier process attached). The
    // completion gets the drive root, or none with the reason; failures are also in the system or debug log.
    void mount(MountCompletion completion);
    // Any thread. Detaches whatever drive is at the mount point and forgets the drive root; always completes.
    // Mount and unmount wait while a sync of the account runs, in this process or another.
    void unmount(std::function<void()> completion);
    // Main thread. unmount, then mount for the account current by then; used when the account changes.
    void remountForCurrentAccount(MountCompletion completion);

    // The mounted drive root, none before the first mount and after an unmount. Any thread.
    std::optional<std::filesystem::path> currentSyncFolderURL() const;
    // The mounted drive root when it is `account`'s drive; none otherwise (not mounted, or another
    // account's drive still mounted after a switch). A run takes its account and its drive through this.
    std::optional<std::filesystem::path> driveRootOf(const std::optional<Uuid>& account) const;

private:
    DriveMountResult performMount(const std::optional<Uuid>& account);
    void performUnmount(const std::optional<Uuid>& currentAccount);

    Environment environment_;
    mutable std::mutex lock_; // guards currentSyncFolderURL_ and currentDriveAccount_
    std::optional<std::filesystem::path> currentSyncFolderURL_;
    std::optional<Uuid> currentDriveAccount_;             // whose drive currentSyncFolderURL_ is
    std::optional<drive::DriveLayout> mountedLayout_;     // queue only: where the last mount went
    std::optional<Uuid> mountedAccount_;                  // queue only: whose drive that was
    drive::SerialWorkQueue queue_{"Tarnwick.syncVolume"}; // last, so queued work finishes first
};

} // namespace tarnwick
