#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// remove-local-data --yes [--yes]: unmounts and deletes the drives, accounts, journals and debug log and
// switches cloud account sync off. Files on the drive that have not reached the server stop it unless
// --yes is given twice.
void registerRemovalCommand(CLI::App& app);

} // namespace tarnwick::cli
