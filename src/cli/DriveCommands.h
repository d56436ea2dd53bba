#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// mount | unmount: attach or detach the drive of the account in use.
void registerDriveCommands(CLI::App& app);

} // namespace tarnwick::cli
