#include "remote/sftp/SftpErrors.h"

#include <libssh2.h>

namespace tarnwick::sftp_errors {

Error hostKeyChanged(const std::string& host, std::int64_t port, const std::filesystem::path& knownHosts) {
    return Error("SFTP", 20,
                 "The host key of " + host + ":" + std::to_string(port) +
                     " has changed since this computer first connected to it, so the connection was "
                     "refused. If the server's key was replaced on purpose, remove its line from " +
                     knownHosts.string() + " and test the connection again.");
}

Error knownHostsUnusable(const std::filesystem::path& knownHosts, const std::string& reason) {
    return Error("SFTP", 21, "The known hosts file " + knownHosts.string() + " could not be used: " + reason);
}

bool isSSHExecDenied(const Error& error) noexcept {
    // Only libssh2's own errors count: a failed command's output may contain any text.
    if (error.domain() != kLibssh2Domain)
        return false;
    if (error.code() == LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED)
        return true;
    const auto& text = error.message();
    return text.find("CHANNEL_REQUEST_DENIED") != std::string::npos ||
           text.find("channel-process-startup") != std::string::npos;
}

std::int64_t sftpStatus(const Error& error) noexcept {
    const Error* status = error.underlying();
    return status != nullptr && status->domain() == kSftpStatusDomain ? status->code() : -1;
}

} // namespace tarnwick::sftp_errors
