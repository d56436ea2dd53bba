#include "cli/DriveCommands.h"

#include "cli/MainQueueWait.h"
#include "drive/SyncVolumeManager.h"
#include "platform/Error.h"

#include <iostream>

namespace tarnwick::cli {
namespace {

void mountDrive() {
    std::optional<DriveMountResult> result;
    SyncVolumeManager::shared().mount([&](const DriveMountResult& outcome) { result = outcome; });
    runMainQueueUntil([&] { return result.has_value(); });
    if (!result->folder)
        throw Error(kAppErrorDomain, 1, result->failureMessage);
    std::cout << "Drive mounted at " << result->folder->string() << "\n";
}

void unmountDrive() {
    bool done = false;
    SyncVolumeManager::shared().unmount([&] { done = true; });
    runMainQueueUntil([&] { return done; });
    std::cout << "Drive unmounted.\n";
}

} // namespace

void registerDriveCommands(CLI::App& app) {
    app.add_subcommand("mount", "Mount the drive of the account in use (stays mounted after the command)")
        ->callback(mountDrive);
    app.add_subcommand("unmount", "Unmount the drive (lazily when files on it are still open)")
        ->callback(unmountDrive);
}

} // namespace tarnwick::cli
