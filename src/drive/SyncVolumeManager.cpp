/*
 * Runs mount and unmount one at a time on the manager's work queue and posts each completion to
 * the main thread. mount captures the current account on the calling thread. performMount holds
 * that account's lock, reads the layout, attaches the drive in image or folder mode, and on
 * success records the drive's location and account. performUnmount locks the mounted account and
 * the current one, detaches at both layouts' mount points, then forgets everything. mountedLayout_
 * and mountedAccount_ are touched only on the worker; the published root and its account sit under
 * lock_ for readers on any thread.
 */
#include "drive/SyncVolumeManager.h"

#include "config/FPLog.h"
#include "drive/FolderDrive.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"
#include "platform/XdgPaths.h"
#include "sync/AccountLock.h"
#include "sync/SyncJournal.h"

#include <memory>

namespace tarnwick {
SyncVolumeManager::SyncVolumeManager(Environment environment) : environment_(std::move(environment)) {}

void SyncVolumeManager::mount(MountCompletion completion) {
    // The account is read when mount is called, not when the job runs; in remountForCurrentAccount
    // that is after the unmount has finished.
    queue_.submit([this, account = environment_.currentAccountId(), completion = std::move(completion)] {
        DriveMountResult result;
        try {
            result = performMount(account);
        } catch (const std::exception& failure) {
            FPLog::write(std::string("[SyncVolume] mount failed: ") + failure.what());
            // An exception becomes a failed result, so the completion always gets a result.
            result =
                DriveMountResult::failed(std::string("The drive could not be mounted: ") + failure.what());
        }
        // A null completion is allowed; the result is still built and logged.
        MainQueue::shared().post([completion, result = std::move(result)] {
            if (completion)
                completion(result);
        });
    });
}

void SyncVolumeManager::unmount(std::function<void()> completion) {
    // The account store belongs to the main thread; from elsewhere the drive mounted last is locked.
    auto account = MainQueue::shared().isMainThread() ? environment_.currentAccountId() : std::nullopt;
    queue_.submit([this, account = std::move(account), completion = std::move(completion)] {
        try {
            performUnmount(account);
        } catch (const std::exception& failure) {
            // Unmount always completes; what went wrong is in the log.
            FPLog::write(std::string("[SyncVolume] unmount failed: ") + failure.what());
        }
        MainQueue::shared().post([completion] {
            if (completion)
                completion();
        });
    });
}

void SyncVolumeManager::remountForCurrentAccount(MountCompletion completion) {
    // mount is called from unmount's completion on the main thread, so it reads the account that
    // is current once the old drive is detached.
    unmount([this, completion = std::move(completion)] { mount(completion); });
}

std::optional<std::filesystem::path> SyncVolumeManager::currentSyncFolderURL() const {
    std::lock_guard guard(lock_);
    return currentSyncFolderURL_;
}

std::optional<std::filesystem::path>
SyncVolumeManager::driveRootOf(const std::optional<Uuid>& account) const {
    std::lock_guard guard(lock_);
    // An absent account never matches, and neither does an account whose drive is not the one
    // published.
    if (!account || currentDriveAccount_ != account)
        return std::nullopt;
    return currentSyncFolderURL_;
}

DriveMountResult SyncVolumeManager::performMount(const std::optional<Uuid>& account) {
    if (!account) {
        systemLog("[Tarnwick] SyncVolumeManager: no current account");
        return DriveMountResult::failed("No account is in use.");
    }
    // The account lock is held until performMount returns, across the whole attach.
    const SyncEngine::AccountLock lock(*account, "mount");
    const auto layout = environment_.layout();
    if (!layout) {
        systemLog("[Tarnwick] SyncVolumeManager: no container URL");
        return DriveMountResult::failed("The data folder is unknown: HOME is not set.");
    }
    xdg::createPrivateFolder(layout->dataFolder, 0700);
    FPLog::write("[SyncVolume] mounting account " + account->text() + " mode=" +
                 drive::driveModeName(layout->mode) + " path=\"" + layout->mountPoint.string() + "\"");
    if (layout->mode == drive::DriveMode::image && !drive::fuseAvailable())
        return DriveMountResult::failed(
            std::string(
                "FUSE is not available here (it needs /dev/fuse, fuse2fs, fusermount3 and e2fsprogs). Set ") +
            drive::kDriveModeKey + " to \"folder\" to keep the drive in a plain folder.");
    auto result = layout->mode == drive::DriveMode::image
                      ? drive::mountImageDrive(*layout, *account, environment_.startWithoutHistory)
                      : drive::mountFolderDrive(*layout, *account, environment_.startWithoutHistory);
    // Only a result that carries a folder counts as a mount; a failure leaves the earlier records
    // as they were.
    if (result.folder) {
        mountedLayout_ = layout;
        mountedAccount_ = account;
        std::lock_guard guard(lock_);
        currentSyncFolderURL_ = result.folder;
        currentDriveAccount_ = account;
    }
    return result;
}

void SyncVolumeManager::performUnmount(const std::optional<Uuid>& currentAccount) {
    // Never under a run of the drive's account, in this process or another.
    std::vector<std::unique_ptr<SyncEngine::AccountLock>> locks;
    // The first account present is always locked, and the second only when it differs from
    // mountedAccount_. Mounted A and current A gives one lock; mounted A and current B gives two;
    // nothing mounted and current B gives one, for B.
    for (const auto& account : {mountedAccount_, currentAccount})
        if (account && (locks.empty() || account != mountedAccount_))
            locks.push_back(std::make_unique<SyncEngine::AccountLock>(*account, "unmount"));
    // Both the last mounted layout and the current one are detached, since they can differ when
    // the configuration changed after the mount; detachImageDrive does nothing at a point without
    // a fuse2fs mount.
    std::vector<drive::DriveLayout> layouts;
    if (mountedLayout_)
        layouts.push_back(*mountedLayout_);
    if (const auto layout = environment_.layout())
        layouts.push_back(*layout);
    for (const auto& layout : layouts) {
        drive::detachImageDrive(layout.mountPoint);
        drive::detachFolderDrive(layout);
    }
    // The records are cleared even when a detach failed, so readers no longer get the old root.
    mountedLayout_.reset();
    mountedAccount_.reset();
    std::lock_guard guard(lock_);
    currentSyncFolderURL_.reset();
    currentDriveAccount_.reset();
}

} // namespace tarnwick
