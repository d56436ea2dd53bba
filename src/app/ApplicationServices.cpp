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
                   [this] { return volume_.currentSyncFolderURL(); }, makeRemoteClient, &syncStatusModel_,
                   SyncDiskFullAlert::presentIfNeeded}),
      driveWatcher_([this] { runControl_.triggerSync(); }),
      secureFolderReencryption_({[this] { return volume_.currentSyncFolderURL(); }, makeRemoteClient, {}}) {
    // A drive that is mounted follows the account in use when the cloud copy changes it.
    accounts_.setRemountHandler([this] {
        if (!volume_.currentSyncFolderURL())
            return;
        volume_.remountForCurrentAccount([this](const DriveMountResult& result) {
            if (onRemount_)
                onRemount_(result);
        });
    });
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
    if (switchingAccount)
        volume_.remountForCurrentAccount(std::move(followed));
    else
        volume_.mount(std::move(followed));
}

ApplicationServices::~ApplicationServices() {
    accounts_.setRemountHandler(nullptr);
}

} // namespace tarnwick
