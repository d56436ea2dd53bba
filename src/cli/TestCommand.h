#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// test [ACCOUNT]: the connection test of the settings window for the named account or the one in use.
void registerTestCommands(CLI::App& app);

} // namespace tarnwick::cli
