/*
 * Mounts and unmounts the drive of the account in use by starting the volume manager's
 * asynchronous call and running the main queue until its callback fires. The mount and unmount
 * commands wrap these helpers and print the outcome.
 */
#include "cli/DriveCommands.h"

#include "cli/CliServices.h"
#include "cli/MainQueueWait.h"
#include "platform/Error.h"

#include <iostream>

namespace tarnwick::cli {

std::filesystem::path mountDriveAndWait(SyncVolumeManager& volume) {
    // An already mounted drive is returned at once, without waiting.
    if (const auto mounted = volume.currentSyncFolderURL())
        return *mounted;
    std::optional<DriveMountResult> result;
    volume.mount([&](const DriveMountResult& outcome) { result = outcome; });
    // The callback fills result on the main queue, so result always holds a value once this
    // returns.
    runMainQueueUntil([&] { return result.has_value(); });
    if (!result->folder)
        throw Error(kAppErrorDomain, 1, result->failureMessage);
    return *result->folder;
}

void unmountDriveAndWait(SyncVolumeManager& volume) {
    bool done = false;
    // done flips in the completion callback; unmount reports no failure, so nothing is checked
    // afterwards.
    volume.unmount([&] { done = true; });
    runMainQueueUntil([&] { return done; });
}

namespace {

void mountDrive() {
    const auto folder = mountDriveAndWait(applicationServices().volume());
    std::cout << "Drive mounted at " << folder.string() << "\n";
}

void unmountDrive() {
    unmountDriveAndWait(applicationServices().volume());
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
