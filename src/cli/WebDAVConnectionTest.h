#pragma once

#include "config/Account.h"

namespace tarnwick::cli {

// Tests a WebDAV account as the settings window's "Test" does: on success prints
// "✓ WebDAV OK: logged in and listed “<root>”.", stores the capabilities and marks the account tested;
// on failure stores nothing and throws the tester's Error with its message prefixed by "✗ ".
void runWebDAVConnectionTest(const Account& account);

} // namespace tarnwick::cli
