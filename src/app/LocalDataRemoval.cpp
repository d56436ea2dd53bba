#include "app/LocalDataRemoval.h"

#include "platform/MainQueue.h"
#include "remote/RemotePaths.h"
#include "sync/SyncJournal.h"

#include <thread>

namespace tarnwick {
namespace {

using UnsyncedCallback = std::function<void(const UnsyncedFiles&)>;

// Enumerating a large drive takes a while: never on the main thread.
void countInBackground(std::filesystem::path driveRoot, Account account, UnsyncedCallback callback) {
    std::thread([driveRoot = std::move(driveRoot), account = std::move(account),
                 callback = std::move(callback)] {
        const auto journal = SyncEngine::loadJournal(account.id, account.config.host,
                                                     normalizedRemoteRoot(account.config.rootPath));
        auto unsynced = SyncEngine::findUnsyncedFiles(driveRoot, journal);
        MainQueue::shared().post([callback, unsynced = std::move(unsynced)] { callback(unsynced); });
    }).detach();
}

bool driveExists(const Uuid& account) {
    const auto layout = drive::currentDriveLayout();
    std::error_code error;
    return layout && (std::filesystem::exists(layout->imageFile(account), error) ||
                      std::filesystem::exists(layout->driveFolder(account), error));
}

void findUnsyncedFiles(SyncVolumeManager& volumes, const std::optional<Account>& account,
                       const UnsyncedCallback& callback) {
    if (!account) {
        callback({});
        return;
    }
    if (const auto root = volumes.currentSyncFolderURL()) {
        countInBackground(*root, *account, callback);
        return;
    }
    if (!driveExists(account->id)) {
        callback({}); // no drive, nothing on it to lose
        return;
    }
    volumes.mount([account = *account, callback](const DriveMountResult& result) {
        if (!result.folder) {
            UnsyncedFiles unknown;
            unknown.checkFailure = result.failureMessage;
            callback(unknown);
            return;
        }
        countInBackground(*result.folder, account, callback);
    });
}

} // namespace

LocalDriveHooks localDriveHooks(SyncVolumeManager& volumes,
                                std::function<std::optional<Account>()> currentAccount,
                                std::function<void()> stopDriveWatcher) {
    return {[&volumes, currentAccount](UnsyncedCallback callback) {
                findUnsyncedFiles(volumes, currentAccount(), callback);
            },
            [&volumes](std::function<void()> done) { volumes.unmount(std::move(done)); },
            std::move(stopDriveWatcher)};
}

} // namespace tarnwick
