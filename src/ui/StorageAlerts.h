#pragma once

namespace tarnwick::ui {

// Shows the sync engine's disk-full alerts as message boxes, or as desktop notifications where no
// window can be shown. Call once on the main thread at start-up.
void installStorageAlertPresenter();

} // namespace tarnwick::ui
