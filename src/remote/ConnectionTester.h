#pragma once

#include "config/AppGroupConfig.h"

#include <cstdint>
#include <string>

namespace tarnwick::ConnectionTester {

// The account tests behind the settings' "Test" button and `tarnwick-cli test`: log in with the
// account's settings, list its root and probe what the server supports. They block (run them off the
// main thread), never upload, download or delete, keep no state, and throw their failure as an Error:
// the input check's, or the client's own error unchanged.

// Throws Error("Tarnwick", 2, "Invalid host or port") for an empty host or a port outside 1...65535,
// then Error("Tarnwick", 2, "Username is required"); checked as given, before any network traffic.
void checkTestInput(const std::string& host, std::int64_t port, const std::string& username);

// Lists the root (an empty root is "/") and asks for its quota; a failing quota request fails the test.
// Quota answered: webdavQuotaSupported and remoteDiskSpaceLikelySupported true, otherwise both false.
RemoteCapabilities testWebDAV(const AppGroupConfig& config);

} // namespace tarnwick::ConnectionTester
