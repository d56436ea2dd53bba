#pragma once

namespace tarnwick {

// Initialises libssh2 and its crypto back end. libssh2_init is not thread-safe: the programs call
// this at start-up before any thread exists; later calls do nothing. Throws Error when libssh2 fails.
void initializeSshLibrary();

} // namespace tarnwick
