#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

// Overall sync status. No operation assigns `synced`; it is kept for the settings window's display.
enum class MenuBarStatus { ok, synced, warning, error };

// How the status icon looks; its raw value is part of the status item's redraw signature.
enum class MenuBarCloudIconAppearance { neutral, syncing, error };
std::string_view rawValue(MenuBarCloudIconAppearance appearance) noexcept;

// Transfer progress of the running sync.
struct SyncRunFileProgress {
    std::int64_t completed = 0;
    std::int64_t total = 0;
    bool operator==(const SyncRunFileProgress&) const = default;
};

// Names the observable property that an observer is told about.
enum class MenuBarStatusProperty {
    status,
    lastRemoteDiskSpace,
    nextSyncFireDate,
    lastSyncErrorMessage,
    lastSyncResultLine,
    syncPaused,
    isSyncRunActive,
    syncRunFileProgress,
    syncRunListingFilesFound,
    lastSyncFailures,
};

} // namespace tarnwick
