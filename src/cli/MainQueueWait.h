#pragma once

#include <functional>

namespace tarnwick::cli {

// Runs the CLI's main queue (the EventLoop main() installs) until `done` is true, so a command can wait
// for work that completes on the main thread.
void runMainQueueUntil(const std::function<bool()>& done);

} // namespace tarnwick::cli
