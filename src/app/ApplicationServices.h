#pragma once

#include "app/AccountOperations.h"
#include "app/MenuBarStatusManager.h"
#include "app/MenuBarSyncStatusModel.h"
#include "config/AccountManager.h"
#include "config/SettingsManager.h"
#include "drive/DriveChangeWatcher.h"
#include "drive/SyncVolumeManager.h"
#include "sync/SecureFolderReencryption.h"
#include "sync/SyncRunControl.h"

#include <functional>
#include <memory>
#include <vector>

namespace tarnwick {

class UpdateChecking;

// The application's shared services, built once and wired to each other here: the accounts store, the
// settings manager, the drive volume manager, the sync run control, the drive watcher, the status model
// they report to, and the account rules. Short CLI commands use these alone; the tray program and the
// daemon run a TarnwickApp on top. Create and destroy on the main thread, after MainQueue::install.
class ApplicationServices {
public:
    // Parts built elsewhere that the services take when the front end has them.
    struct Addons {
        // The update checker the launch installs and starts; not owned.
        UpdateChecking* updateChecker = nullptr;
    };

    ApplicationServices();
    explicit ApplicationServices(Addons addons);
    // Waits for a sync run body that is still executing.
    ~ApplicationServices();
    ApplicationServices(const ApplicationServices&) = delete;
    ApplicationServices& operator=(const ApplicationServices&) = delete;

    AccountManager& accounts() noexcept { return accounts_; }
    SettingsManager& settings() noexcept { return settings_; }
    AccountOperations& accountOperations() noexcept { return accountOperations_; }
    // The process's status model (MenuBarStatusManager::shared()).
    MenuBarStatusManager& statusModel() noexcept { return statusModel_; }
    SyncVolumeManager& volume() noexcept { return volume_; }
    SyncRunControl& runControl() noexcept { return runControl_; }
    DriveChangeWatcher& driveWatcher() noexcept { return driveWatcher_; }
    SecureFolderReencryption& secureFolderReencryption() noexcept { return secureFolderReencryption_; }
    UpdateChecking* updateChecker() const noexcept { return addons_.updateChecker; }

    // Mounts the current account's drive, after detaching the mounted one when `switchingAccount`, and
    // lets the remount handler (the drive watcher) follow before `completion` runs. Runs asked for
    // during a switch wait for it. Main thread.
    void remountDrive(bool switchingAccount, SyncVolumeManager::MountCompletion completion);

    // Applies what another process (tarnwick-cli) changed in the accounts: the list and the account in
    // use are read again, and a mounted drive follows a new account in use, with a sync once it is
    // mounted. Every sync admission does this first. Main thread.
    void applyAccountChangesFromDisk();
    // True while the drive is being switched to another account. Main thread.
    bool switchingDrive() const noexcept { return switchesInProgress_ > 0; }

    // Called after the drive was remounted for another account (the watcher follows it). Main thread.
    void setOnRemount(std::function<void(const DriveMountResult&)> handler) {
        onRemount_ = std::move(handler);
    }

private:
    void whenReady(std::function<void()> proceed);
    // Remounts a mounted drive that is not the account in use's; a sync follows the new mount.
    void followAccountInUse();

    Addons addons_;
    AccountManager accounts_;
    SettingsManager settings_;
    AccountOperations accountOperations_;
    MenuBarStatusManager& statusModel_;
    MenuBarSyncStatusModel syncStatusModel_;
    SyncVolumeManager volume_;
    std::function<void(const DriveMountResult&)> onRemount_;
    int switchesInProgress_ = 0;
    std::vector<std::function<void()>> waitingForSwitch_; // admissions that wait for the switch
    // Declared after what their callbacks read, so they are destroyed (and their threads joined) first.
    SyncRunControl runControl_;
    DriveChangeWatcher driveWatcher_;
    SecureFolderReencryption secureFolderReencryption_;
};

} // namespace tarnwick
