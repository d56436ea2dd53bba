/*
 * Hands the sync engine, in one configure call, lambdas that read the current account's
 * configuration, its identifier and the sync folder from the shared managers each time they run,
 * plus the remote client factory, the tray status model and the disk-full alert.
 */
#include "app/SyncEngineSetup.h"

#include "app/MenuBarSyncStatusModel.h"
#include "config/AccountManager.h"
#include "drive/SyncVolumeManager.h"
#include "remote/RemoteClientFactory.h"
#include "sync/SyncDiskFullAlert.h"
#include "sync/SyncEngine.h"

namespace tarnwick {

void installSyncEngine() {
    // Static so the pointer handed to the engine stays valid for the rest of the process, and
    // repeated calls reuse the same model.
    static MenuBarSyncStatusModel statusModel(MenuBarStatusManager::shared());
    SyncEngine::configure({
        [] {
            const auto account = AccountManager::shared().currentAccount();
            return account ? std::optional(account->config) : std::nullopt;
        },
        [] { return AccountManager::shared().currentAccountId(); },
        [] { return SyncVolumeManager::shared().currentSyncFolderURL(); },
        makeRemoteClient,
        &statusModel,
        SyncDiskFullAlert::presentIfNeeded,
    });
}

} // namespace tarnwick
