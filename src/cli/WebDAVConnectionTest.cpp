/*
 * Runs the WebDAV connection test for an account. On failure it prefixes the error's message with
 * a cross mark and keeps its domain, code and cause. On success it stores the capabilities found
 * and prints the root that was listed.
 */
#include "cli/WebDAVConnectionTest.h"

#include "config/SettingsManager.h"
#include "platform/Error.h"
#include "remote/ConnectionTester.h"
#include "remote/webdav/WebDAVText.h"

#include <iostream>

namespace tarnwick::cli {

void runWebDAVConnectionTest(const Account& account) {
    RemoteCapabilities capabilities;
    try {
        capabilities = ConnectionTester::testWebDAV(account.config);
    } catch (const Error& error) {
        // Rethrows with the original error attached, so its domain and code stay visible to
        // callers.
        throw Error(error.domain(), error.code(), "✗ " + error.message(), error);
    }
    // Reached only on success, so a failed test stores nothing.
    SettingsManager::shared().persistRemoteCapabilities(account.id, capabilities);
    const std::string_view root = webdav::trimmed(account.config.rootPath);
    // A root that is empty after trimming is shown as "/".
    std::cout << "✓ WebDAV OK: logged in and listed “" << (root.empty() ? "/" : root) << "”.\n";
}

} // namespace tarnwick::cli
