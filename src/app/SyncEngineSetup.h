#pragma once

namespace tarnwick {

// Connects the process's sync engine to the accounts store, the drive, the tray's status model, the
// remote clients and the disk-full alerts. Call once on the main thread at start-up, after the main
// queue is installed and before the first sync request.
void installSyncEngine();

} // namespace tarnwick
