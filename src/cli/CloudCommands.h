#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// cloud status | sync | on | off: the accounts mirrored through the cloud store.
void registerCloudCommands(CLI::App& app);

} // namespace tarnwick::cli
