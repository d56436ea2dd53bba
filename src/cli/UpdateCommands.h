#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// update check: prints what the update menu item would say. Exit status 0 when up to date, 10 when a
// newer version is offered, 1 when the update server is not available.
void registerUpdateCommands(CLI::App& app);

} // namespace tarnwick::cli
