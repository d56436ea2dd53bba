#include "app/ApplicationServices.h"

#include "app/LocalDataRemoval.h"
#include "remote/RemoteClientFactory.h"
#include "sync/SyncDiskFullAlert.h"
#include "sync/SyncJournal.h"

namespace tarnwick {

ApplicationServices::ApplicationServices() : ApplicationServices(Addons{}) {}

ApplicationServices::ApplicationServices(Addons addons)
    : addons_(std::move(addons)), settings_(accounts_), accountOperations_(accounts_, settings_),
      statusModel_(MenuBarStatusManager::shared()), syncStatusModel_(statusModel_),
      volume_({[this] { return accounts_.currentAccountId(); }, drive::currentDriveLayout,
               SyncEngine::clearCacheForAccount}),
      runControl_({[this] {
                       const auto account = accounts_.currentAccount();
                       return account ? std::optional(account->config) : std::nullopt;
                   },
                   [this] { return accounts_.currentAccountId(); },
                   [this] { return volume_.driveRootOf(accounts_.currentAccountId()); }, makeRemoteClient,
                   &syncStatusModel_, SyncDiskFullAlert::presentIfNeeded,
                   [this](std::function<void()> proceed) { whenReady(std::move(proceed)); }}),
      driveWatcher_([this] { runControl_.triggerSync(); }),
      secureFolderReencryption_(
          {[this] { return volume_.driveRootOf(accounts_.currentAccountId()); }, makeRemoteClient, {}}) {
    // A drive that is mounted follows the account in use when the cloud copy or another process
    // changes it, and the new account syncs once its drive is there.
    accounts_.setRemountHandler([this] { followAccountInUse(); });
    // Removing local data detaches this process's drive and stops its watcher.
    settings_.setLocalDriveHooks(localDriveHooks(
        volume_, [this] { return accounts_.accounts(); }, [this] { driveWatcher_.stop(); }));
}

void ApplicationServices::remountDrive(bool switchingAccount, SyncVolumeManager::MountCompletion completion) {
    auto followed = [this, completion = std::move(completion)](const DriveMountResult& result) {
        if (onRemount_)
            onRemount_(result);
        if (completion)
            completion(result);
    };
    if (!switchingAccount) {
        volume_.mount(std::move(followed));
        return;
    }
    ++switchesInProgress_;
    volume_.remountForCurrentAccount([this, followed = std::move(followed)](const DriveMountResult& result) {
        followed(result);
        if (--switchesInProgress_ == 0)
            for (auto& proceed : std::exchange(waitingForSwitch_, {}))
                proceed();
    });
}

void ApplicationServices::followAccountInUse() {
    if (switchingDrive() || !volume_.currentSyncFolderURL() ||
        volume_.driveRootOf(accounts_.currentAccountId()))
        return;
    remountDrive(true, [this](const DriveMountResult& result) {
        if (result.folder)
            runControl_.triggerSync();
    });
}

void ApplicationServices::applyAccountChangesFromDisk() {
    accounts_.applyChangesFromDisk();
    followAccountInUse();
}

// The accounts are read again first, so a run never uses settings the user has replaced; while the drive
// changes hands, the run waits for the new account's drive instead of meeting the old one.
void ApplicationServices::whenReady(std::function<void()> proceed) {
    applyAccountChangesFromDisk();
    if (switchingDrive())
        waitingForSwitch_.push_back(std::move(proceed));
    else
        proceed();
}

ApplicationServices::~ApplicationServices() {
    accounts_.setRemountHandler(nullptr);
}

} // namespace tarnwick
