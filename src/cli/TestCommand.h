#pragma once

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

// "test [ACCOUNT]": runs the connection test of an account (the one in use by default) and, when it
// passes, records the server's capabilities on the account and marks it tested.
void registerTestCommand(CLI::App& app);

} // namespace tarnwick::cli
