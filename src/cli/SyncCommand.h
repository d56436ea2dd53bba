#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// `tarnwick-cli sync`: one sync of the account in use, mounting its drive first when needed.
void registerSyncCommand(CLI::App& app);

} // namespace tarnwick::cli
