#pragma once

#include "config/SettingsManager.h"
#include "drive/SyncVolumeManager.h"

#include <functional>
#include <vector>

namespace tarnwick {

// The drive side of the removal of local data over the volume manager. The removal deletes every
// account's drive, so the unsynced-file check looks at each of them (`accounts`) and compares it with
// that account's journal, on a worker thread: a mounted drive where it is mounted, a drive folder as
// it is, and an image nobody has attached at a private folder of its own for the time of the check.
LocalDriveHooks localDriveHooks(SyncVolumeManager& volumes, std::function<std::vector<Account>()> accounts,
                                std::function<void()> stopDriveWatcher);

} // namespace tarnwick
