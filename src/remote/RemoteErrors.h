#pragma once

#include "platform/Error.h"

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

inline Error invalidHostOrPort() {
    return Error(kAppErrorDomain, 2, "Invalid host or port");
}

inline Error usernameRequired() {
    return Error(kAppErrorDomain, 2, "Username is required");
}

} // namespace tarnwick::remote_errors
