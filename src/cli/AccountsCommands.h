#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// accounts list | show | add | set | use | remove
void registerAccountsCommands(CLI::App& app);

} // namespace tarnwick::cli
