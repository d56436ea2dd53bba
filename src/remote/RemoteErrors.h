#pragma once

#include "platform/Error.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick::remote_errors {

// The error values the remote clients share; callers show the message and log it.

inline Error notConnected(const std::string& domain) {
    return Error(domain, 1, "Not connected");
}

inline Error sshCommandFailed(int exitStatus, const std::string& output) {
    return Error("SSH", exitStatus, "SSH command failed (" + std::to_string(exitStatus) + "): " + output);
}

inline Error sshCommandOutputFailed(int exitStatus) {
    return Error("SSH", exitStatus, "Command failed (" + std::to_string(exitStatus) + ")");
}

inline Error ftpsCurlFailed(const std::string& message) {
    return Error("FTPS", 50, message);
}

inline Error ftpsDeleteFailed(const std::string& output) {
    return Error("FTPS", 40, "DELE failed: " + output);
}

// A transfer moved fewer bytes in a whole window than the minimum rate asks for.
inline Error transferTooSlow(std::int64_t bytes, std::chrono::milliseconds window) {
    return Error(kAppErrorDomain, 60,
                 "The transfer was stopped because it is too slow: " + std::to_string(bytes) + " bytes in " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window).count()) +
                     " seconds. The sync will try again on its next run.");
}

// The server sent more bytes than its listing gave for the file.
inline Error downloadLargerThanListed(std::int64_t listedSize) {
    return Error(kAppErrorDomain, 61,
                 "The server sent more than the " + std::to_string(listedSize) +
                     " bytes it listed for this file, so the download was stopped. The sync will try "
                     "again on its next run.");
}

inline Error invalidHostOrPort() {
    return Error(kAppErrorDomain, 2, "Invalid host or port");
}

inline Error usernameRequired() {
    return Error(kAppErrorDomain, 2, "Username is required");
}

} // namespace tarnwick::remote_errors
