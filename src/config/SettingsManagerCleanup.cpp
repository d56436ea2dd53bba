// The removal of all local data before an uninstall.
#include "config/AppPaths.h"
#include "config/FPLog.h"
#include "config/SettingsManager.h"
#include "platform/UserDefaults.h"

namespace tarnwick {
namespace {
constexpr const char* kCleanupMarkerKey = "Tarnwick.didPreUninstallCleanup";
}

std::string unsyncedFilesMessage(const UnsyncedFiles& unsynced) {
    const std::string consequence = " Removing local data deletes them; confirm again to remove them anyway.";
    if (unsynced.checkFailure)
        return "The drive could not be checked for files that have not reached the server: " +
               *unsynced.checkFailure + consequence;
    std::string message = std::to_string(unsynced.count) +
                          (unsynced.count == 1 ? " file on the drive has" : " files on the drive have") +
                          " not reached the server yet:";
    for (std::size_t index = 0; index < unsynced.firstPaths.size(); ++index)
        message += std::string(index == 0 ? " \"" : ", \"") + unsynced.firstPaths[index] + "\"";
    if (unsynced.count > unsynced.firstPaths.size())
        message += " and " + std::to_string(unsynced.count - unsynced.firstPaths.size()) + " more";
    return message + "." + consequence;
}

void SettingsManager::runPreUninstallCleanup(bool removeUnsyncedFiles, CleanupCompletion completion) {
    auto removeAfterUnmount = [this, completion] {
        if (!driveHooks_.unmountDrive) {
            removeLocalData(completion);
            return;
        }
        driveHooks_.unmountDrive([this, completion] { removeLocalData(completion); });
    };
    if (removeUnsyncedFiles || !driveHooks_.findUnsyncedFiles) {
        removeAfterUnmount();
        return;
    }
    // The drive is the only copy of files saved since the last sync: ask before deleting them.
    driveHooks_.findUnsyncedFiles([completion, removeAfterUnmount](const UnsyncedFiles& unsynced) {
        if (unsynced.anyAtRisk()) {
            completion(Error(kAppErrorDomain, kUnsyncedFilesErrorCode, unsyncedFilesMessage(unsynced)));
            return;
        }
        removeAfterUnmount();
    });
}

void SettingsManager::removeLocalData(const CleanupCompletion& completion) {
    if (driveHooks_.stopDriveWatcher)
        driveHooks_.stopDriveWatcher();
    setSyncCredentialsWithiCloud(false);
    UserDefaults::standard().synchronize();
    const auto dataFolder = AppPaths::applicationSupportBaseURL();
    if (!dataFolder) {
        completion(Error(kAppErrorDomain, 1, "Application Support not found"));
        return;
    }
    std::error_code error;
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
    UserDefaults::standard().setBool(kCleanupMarkerKey, true);
    completion(std::nullopt);
}

} // namespace tarnwick
