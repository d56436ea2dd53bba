#pragma once

#include "config/AppGroupConfig.h"
#include "platform/Error.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::ConnectionTester {

// Each test logs in with the account's settings, lists its root and probes what the server supports.
// It never uploads, downloads or deletes. Returns the capabilities to store on the account; throws
// Error when the test fails (input checks first, before any network traffic). Blocking: call it off
// the main thread. Keeps no state; tests may run in parallel.
RemoteCapabilities testSFTP(const AppGroupConfig& config);

struct ConnectionTestOptions {
    // SFTP: record a host key that differs from the one on record (the user has checked it).
    bool acceptNewHostKey = false;
    // SFTP: the key file's passphrase as just typed, before it is saved.
    std::optional<std::string> sshKeyPassphrase;
};

struct ConnectionTestResult {
    RemoteCapabilities capabilities;
    // Lines shown under the passed line: how the test logged in and how the host key was trusted.
    std::vector<std::string> notes;
};

// testSFTP with options, telling how it logged in ("Logged in with key ~/.ssh/id_ed25519.") and how the
// server's host key was trusted (its type and SHA256 fingerprint).
ConnectionTestResult testSFTPWithNotes(const AppGroupConfig& config, const ConnectionTestOptions& options);

// Lists the root (an empty root is "/") and asks for its quota; a failing quota request fails the test.
// Quota answered: webdavQuotaSupported and remoteDiskSpaceLikelySupported true, otherwise both false.
RemoteCapabilities testWebDAV(const AppGroupConfig& config);

// Asks the server for its features (FEAT) to choose the listing strategy, then lists the root with that
// strategy. Capabilities: the strategy, and disk space not likely supported.
RemoteCapabilities testFTPS(const AppGroupConfig& config);

// The input checks every test makes first: a host and a port in 1...65535 ("Invalid host or port"),
// then a user name ("Username is required"); both domain "Tarnwick", code 2.
void checkTestInput(const AppGroupConfig& config);

// The line shown after a passed test, e.g. "✓ SFTP OK: logged in and listed “/data”." `root` is the
// trimmed root path; an empty root reads "(login directory)" for FTPS and "/" for WebDAV.
std::string testPassedMessage(SyncProtocol protocol, const std::string& root);

// The passed line followed by the notes, one a line.
std::string testPassedMessage(SyncProtocol protocol, const std::string& root,
                              const std::vector<std::string>& notes);

// The line shown after a failed test: "✗ " and the error's message.
std::string testFailedMessage(const Error& error);

} // namespace tarnwick::ConnectionTester
