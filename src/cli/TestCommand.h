#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// test [ACCOUNT]: runs the connection test for the account's protocol and records what it found.
void registerTestCommand(CLI::App& app);

} // namespace tarnwick::cli
