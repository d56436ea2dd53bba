// The removal of all local data before an uninstall.
#include "config/AppPaths.h"
#include "config/FPLog.h"
#include "config/SettingsManager.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace tarnwick {
namespace {
// This is the same key the cloud exchange reads. It is set only after a successful removal and
// makes the next exchange restore the accounts from the cloud copy.
constexpr const char* kCleanupMarkerKey = "Tarnwick.didPreUninstallCleanup";
} // namespace

namespace {

std::string driveSummary(const UnsyncedFiles& unsynced) {
    // A failed check is reported as such, in place of a count.
    if (unsynced.checkFailure)
        return "the drive could not be checked for files that have not reached the server: " +
               *unsynced.checkFailure;
    std::string summary = std::to_string(unsynced.count) +
                          (unsynced.count == 1 ? " file on the drive has" : " files on the drive have") +
                          " not reached the server yet:";
    for (std::size_t index = 0; index < unsynced.firstPaths.size(); ++index)
        summary += std::string(index == 0 ? " \"" : ", \"") + unsynced.firstPaths[index] + "\"";
    // Example: a count of 7 with 3 listed paths appends " and 4 more".
    if (unsynced.count > unsynced.firstPaths.size())
        summary += " and " + std::to_string(unsynced.count - unsynced.firstPaths.size()) + " more";
    return summary;
}

bool anyAtRisk(const std::vector<AccountUnsyncedFiles>& drives) {
    return std::any_of(drives.begin(), drives.end(),
                       [](const auto& drive) { return drive.files.anyAtRisk(); });
}

} // namespace

std::string unsyncedFilesMessage(const std::vector<AccountUnsyncedFiles>& drives) {
    std::string message;
    // Drives with nothing at risk are left out of the message.
    for (const auto& drive : drives)
        if (drive.files.anyAtRisk())
            message += "Account \"" + drive.accountName + "\": " + driveSummary(drive.files) + ". ";
    return message + "Removing local data deletes them; confirm again to remove them anyway.";
}

void SettingsManager::runPreUninstallCleanup(bool removeUnsyncedFiles, CleanupCompletion completion) {
    // When the unmount hook exists, the data is removed only inside its callback, after the drive
    // has been detached.
    auto removeAfterUnmount = [this, completion] {
        if (!driveHooks_.unmountDrive) {
            removeLocalData(completion);
            return;
        }
        driveHooks_.unmountDrive([this, completion] { removeLocalData(completion); });
    };
    // A confirmed removal, or no hook to look with, skips the check altogether.
    if (removeUnsyncedFiles || !driveHooks_.findUnsyncedFiles) {
        removeAfterUnmount();
        return;
    }
    // The drive is the only copy of files saved since the last sync: ask before deleting them.
    driveHooks_.findUnsyncedFiles(
        [completion, removeAfterUnmount](const std::vector<AccountUnsyncedFiles>& drives) {
            // Anything at risk stops here with code 2, before any unmount or deletion.
            if (anyAtRisk(drives)) {
                completion(Error(kAppErrorDomain, kUnsyncedFilesErrorCode, unsyncedFilesMessage(drives)));
                return;
            }
            removeAfterUnmount();
        });
}

void SettingsManager::removeLocalData(const CleanupCompletion& completion) {
    if (driveHooks_.stopDriveWatcher)
        driveHooks_.stopDriveWatcher();
    // Mirroring is switched off and saved before anything is deleted, so no later push sends the
    // emptied accounts to the cloud copy.
    setSyncCredentialsWithiCloud(false);
    UserDefaults::standard().synchronize();
    const auto dataFolder = AppPaths::applicationSupportBaseURL();
    if (!dataFolder) {
        completion(Error(kAppErrorDomain, 1, "Application Support not found"));
        return;
    }
    std::error_code error;
    // A missing data folder counts as already removed. An error from either exists or remove_all
    // ends the cleanup with a POSIX error carrying its code.
    if (std::filesystem::exists(*dataFolder, error))
        std::filesystem::remove_all(*dataFolder, error);
    if (error) {
        completion(Error("POSIX", error.value(),
                         "Could not delete " + dataFolder->string() + ": " + error.message()));
        return;
    }
    FPLog::clear();
    accounts_.resetToCleanState();
    refreshConfigFromCurrentAccount();
    // The marker is set last, only once the folder is gone and the accounts have been reset.
    UserDefaults::standard().setBool(kCleanupMarkerKey, true);
    completion(std::nullopt);
}

} // namespace tarnwick
