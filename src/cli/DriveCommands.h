#pragma once

#include "drive/SyncVolumeManager.h"

#include <CLI/CLI.hpp>
#include <filesystem>

namespace tarnwick::cli {

// mount | unmount: attach or detach the drive of the account in use.
void registerDriveCommands(CLI::App& app);

// Mounts the drive unless it is mounted already and returns its root; throws Error with the reason.
std::filesystem::path mountDriveAndWait(SyncVolumeManager& volume);
void unmountDriveAndWait(SyncVolumeManager& volume);

} // namespace tarnwick::cli
