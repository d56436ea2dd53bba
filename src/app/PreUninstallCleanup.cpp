/*
 * Turns the settings manager's optional error into the uninstall window's result: no error means
 * success, any error gives the message, and only the unsynced-files code sets the retry flag.
 */
#include "app/PreUninstallCleanup.h"

namespace tarnwick {

void SettingsPreUninstallCleanup::runPreUninstallCleanup(bool removeUnsyncedFiles, Completion completion) {
    settings_.runPreUninstallCleanup(
        removeUnsyncedFiles, [completion = std::move(completion)](std::optional<Error> error) {
            PreUninstallCleanupResult result;
            if (error) {
                result.errorMessage = error->message();
                result.unsyncedFilesFound = error->code() == kUnsyncedFilesErrorCode;
            }
            completion(result);
        });
}

} // namespace tarnwick
