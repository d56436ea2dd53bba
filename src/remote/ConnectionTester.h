#pragma once

#include "config/AppGroupConfig.h"
#include "remote/RemoteErrors.h"

// Connection tests: log in with an account's settings, list its root and find out what the server
// can do. A test never uploads, downloads or deletes. Each test blocks its thread (never the main
// thread), returns the capabilities to store on the account, and throws Error when the test fails.
namespace tarnwick::ConnectionTester {

// The checks every protocol's test makes first, before any network traffic. Host and user name are
// checked as given. Throws "Invalid host or port" / "Username is required" (domain "Tarnwick", code 2).
inline void checkTestInputs(const AppGroupConfig& config) {
    if (config.host.empty() || config.port < 1 || config.port > 65535)
        throw remote_errors::invalidHostOrPort();
    if (config.username.empty())
        throw remote_errors::usernameRequired();
}

// FTPS: asks the server for its features (FEAT) to choose the listing strategy, then lists the root
// with that strategy. Capabilities: the strategy, and disk space not likely supported.
RemoteCapabilities testFTPS(const AppGroupConfig& config);

} // namespace tarnwick::ConnectionTester
