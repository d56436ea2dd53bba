#include "app/LocalDataRemoval.h"

#include "drive/DriveLayout.h"
#include "drive/Fuse2fsProcesses.h"
#include "drive/ImageDrive.h"
#include "drive/MountTable.h"
#include "platform/MainQueue.h"
#include "remote/RemotePaths.h"
#include "sync/DriveIdentity.h"
#include "sync/SyncJournal.h"

#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using UnsyncedCallback = std::function<void(const std::vector<AccountUnsyncedFiles>&)>;

UnsyncedFiles checkFailed(std::string reason) {
    UnsyncedFiles unknown;
    unknown.checkFailure = std::move(reason);
    return unknown;
}

// The drive's own history only: another drive's journal would hide its unsynced files.
UnsyncedFiles countOnDrive(const fs::path& driveRoot, const Account& account) {
    const auto root = openDriveRoot(driveRoot);
    const SyncEngine::JournalBinding binding{account.config.host,
                                             normalizedRemoteRoot(account.config.rootPath),
                                             SyncEngine::connectionIdentityWithoutPassword(account.config),
                                             SyncEngine::readDriveIdentity(root.get())};
    return SyncEngine::findUnsyncedFiles(driveRoot, SyncEngine::loadJournal(account.id, binding).entries);
}

// An image is read where it is mounted; one nobody has attached is attached for the check at a
// private folder in the data folder and detached again, so the user's mount point is left as it was.
UnsyncedFiles countOnImage(const drive::DriveLayout& layout, const Account& account) {
    const auto image = layout.imageFile(account.id);
    if (const auto mounts = drive::mountsOfImage(drive::readMountTable(), image); !mounts.empty())
        return countOnDrive(mounts.front().mountPoint, account);
    if (!drive::fuse2fsProcessesServing(image).empty())
        return checkFailed("its image is still in use by a detached fuse2fs process");
    auto checkLayout = layout;
    checkLayout.mountPoint = layout.dataFolder / (".unsynced-check-" + account.id.text());
    std::error_code ignored;
    fs::create_directories(checkLayout.mountPoint, ignored);
    const auto mounted = drive::mountImageDrive(checkLayout, account.id, [](const Uuid&) {});
    auto unsynced =
        mounted.folder ? countOnDrive(*mounted.folder, account) : checkFailed(mounted.failureMessage);
    drive::detachImageDrive(checkLayout.mountPoint);
    fs::remove(checkLayout.mountPoint, ignored);
    return unsynced;
}

// Adds what a second drive of the same account holds (one left from the other drive mode).
void merge(UnsyncedFiles& into, const UnsyncedFiles& more) {
    into.count += more.count;
    for (const auto& path : more.firstPaths)
        if (into.firstPaths.size() < 5)
            into.firstPaths.push_back(path);
    if (!into.checkFailure)
        into.checkFailure = more.checkFailure;
}

// None when the account has no drive at all.
std::optional<UnsyncedFiles> countOnAccountDrives(const drive::DriveLayout& layout, const Account& account) {
    std::error_code error;
    std::optional<UnsyncedFiles> unsynced;
    if (const auto folder = layout.driveFolder(account.id); fs::is_directory(folder, error))
        unsynced = countOnDrive(folder, account);
    if (fs::exists(layout.imageFile(account.id), error)) {
        const auto onImage = countOnImage(layout, account);
        if (unsynced)
            merge(*unsynced, onImage);
        else
            unsynced = onImage;
    }
    return unsynced;
}

// Enumerating large drives takes a while: never on the main thread.
void findUnsyncedFiles(std::vector<Account> accounts, UnsyncedCallback callback) {
    std::thread([accounts = std::move(accounts), callback = std::move(callback)] {
        std::vector<AccountUnsyncedFiles> drives;
        if (const auto layout = drive::currentDriveLayout())
            for (const auto& account : accounts) {
                std::optional<UnsyncedFiles> unsynced;
                try {
                    unsynced = countOnAccountDrives(*layout, account);
                } catch (const std::exception& failure) {
                    // This thread must not end the process; a drive not looked at counts as at risk.
                    unsynced = checkFailed(failure.what());
                }
                if (unsynced)
                    drives.push_back({account.displayName, std::move(*unsynced)});
            }
        MainQueue::shared().post([callback, drives = std::move(drives)] { callback(drives); });
    }).detach();
}

} // namespace

LocalDriveHooks localDriveHooks(SyncVolumeManager& volumes, std::function<std::vector<Account>()> accounts,
                                std::function<void()> stopDriveWatcher) {
    return {[accounts](UnsyncedCallback callback) { findUnsyncedFiles(accounts(), std::move(callback)); },
            [&volumes](std::function<void()> done) { volumes.unmount(std::move(done)); },
            std::move(stopDriveWatcher)};
}

} // namespace tarnwick
