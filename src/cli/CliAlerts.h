#pragma once

namespace tarnwick::cli {

// Routes the engine's alerts (disk full) to standard error, where a terminal user or a script sees them.
void installAlertPresenter();

} // namespace tarnwick::cli
