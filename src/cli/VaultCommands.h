#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// vault encrypt | decrypt: a plain file to the secure-folder format and back, with an account's key.
void registerVaultCommands(CLI::App& app);

} // namespace tarnwick::cli
