#pragma once

#include "config/SettingsManager.h"
#include "drive/SyncVolumeManager.h"

#include <functional>

namespace tarnwick {

// The drive side of the removal of local data over the volume manager: the unsynced-file check looks
// at the current account's drive (attaching it when it is not mounted, so the files inside an image
// can be read) and compares it with that account's journal on a worker thread.
// `currentAccount` names the account whose drive the volume manager attaches.
LocalDriveHooks localDriveHooks(SyncVolumeManager& volumes,
                                std::function<std::optional<Account>()> currentAccount,
                                std::function<void()> stopDriveWatcher);

} // namespace tarnwick
