#pragma once

#include "config/SettingsManager.h"

#include <functional>
#include <optional>
#include <string>

namespace tarnwick {

// How a removal of all local data ended.
struct PreUninstallCleanupResult {
    // None on success; otherwise the text shown to the user.
    std::optional<std::string> errorMessage;
    // The removal stopped before changing anything because the drive holds files the server may not
    // have; asking again with `removeUnsyncedFiles` removes them too.
    bool unsyncedFilesFound = false;
};

// Removes all local data before the application is uninstalled (unmount, stop the watcher, cloud
// mirroring off, data folder deleted, accounts reset). The uninstall window calls it. Main thread; the
// completion comes on the main thread.
class PreUninstallCleanup {
public:
    using Completion = std::function<void(const PreUninstallCleanupResult&)>;
    virtual ~PreUninstallCleanup() = default;
    virtual void runPreUninstallCleanup(bool removeUnsyncedFiles, Completion completion) = 0;
};

// The removal the settings manager carries out.
class SettingsPreUninstallCleanup final : public PreUninstallCleanup {
public:
    explicit SettingsPreUninstallCleanup(SettingsManager& settings) : settings_(settings) {}
    void runPreUninstallCleanup(bool removeUnsyncedFiles, Completion completion) override;

private:
    SettingsManager& settings_;
};

} // namespace tarnwick
