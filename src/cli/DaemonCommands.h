#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// daemon | status: the application without a display, and what the running instance reports.
void registerDaemonCommands(CLI::App& app);

// When an instance of Tarnwick runs for this user, asks it to sync (letting that run pass the
// mass-deletion brake when `allowDeletions`), waits for the end, prints its result and returns true
// (throwing Error when the sync failed); false when no instance runs.
bool syncThroughRunningInstance(bool allowDeletions);

} // namespace tarnwick::cli
