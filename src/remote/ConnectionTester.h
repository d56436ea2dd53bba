#pragma once

#include "config/AppGroupConfig.h"
#include "platform/Error.h"

#include <string>

namespace tarnwick::ConnectionTester {

// Each test logs in with the account's settings, lists its root and probes what the server supports.
// It never uploads, downloads or deletes. Returns the capabilities to store on the account; throws
// Error when the test fails (input checks first, before any network traffic). Blocking: call it off
// the main thread. Keeps no state; tests may run in parallel.
RemoteCapabilities testSFTP(const AppGroupConfig& config);

// FTPS: asks the server for its features (FEAT) to choose the listing strategy, then lists the root
// with that strategy. Capabilities: the strategy, and disk space not likely supported.
RemoteCapabilities testFTPS(const AppGroupConfig& config);

// The input checks every test makes first: a host and a port in 1...65535 ("Invalid host or port"),
// then a user name ("Username is required"); both domain "Tarnwick", code 2.
void checkTestInput(const AppGroupConfig& config);

// The line shown after a passed test, e.g. "✓ SFTP OK: logged in and listed “/data”." `root` is the
// trimmed root path; an empty root reads "(login directory)" for FTPS and "/" for WebDAV.
std::string testPassedMessage(SyncProtocol protocol, const std::string& root);

// The line shown after a failed test: "✗ " and the error's message.
std::string testFailedMessage(const Error& error);

} // namespace tarnwick::ConnectionTester
