#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// defaults get | set | list, and log show | clear | on | off
void registerDefaultsCommands(CLI::App& app);
void registerLogCommands(CLI::App& app);

} // namespace tarnwick::cli
