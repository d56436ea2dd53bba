#include "remote/sftp/SftpErrors.h"

#include <array>
#include <libssh2_sftp.h>
#include <libssh2.h>

namespace tarnwick::sftp_errors {
namespace {

// Text for the SFTP status codes a server sends, so users read "permission denied" and not a number.
std::string statusText(unsigned long status) {
    static const std::array<const char*, 22> texts = {"ok",
                                                      "end of file",
                                                      "no such file",
                                                      "permission denied",
                                                      "failure",
                                                      "bad message",
                                                      "no connection",
                                                      "connection lost",
                                                      "operation unsupported",
                                                      "invalid handle",
                                                      "no such path",
                                                      "file already exists",
                                                      "write protected",
                                                      "no media",
                                                      "no space on file system",
                                                      "quota exceeded",
                                                      "unknown principal",
                                                      "lock conflict",
                                                      "directory not empty",
                                                      "not a directory",
                                                      "invalid file name",
                                                      "link loop"};
    return status < texts.size() ? texts[status] : "status " + std::to_string(status);
}

} // namespace

Error serverStatus(unsigned long status) {
    return Error(kSftpStatusDomain, static_cast<std::int64_t>(status), statusText(status));
}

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

Error serverStoppedAnswering(std::chrono::milliseconds timeout, const Error& cause) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    const auto span = seconds >= 1 ? std::to_string(seconds) + " seconds"
                                   : std::to_string(timeout.count()) + " milliseconds";
    return Error(kLibssh2Domain, cause.code(),
                 "The server stopped answering (nothing arrived for " + span +
                     "), so the connection was closed. The sync will try again on its next run.",
                 cause);
}

Error connectionLost(const Error& cause) {
    return Error(kLibssh2Domain, cause.code(), "The connection to the server was lost: " + cause.message(),
                 cause);
}

Error notAFile(const std::string& path) {
    const auto status = serverStatus(LIBSSH2_FX_FILE_ALREADY_EXISTS);
    return Error(kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                 "Something other than a file is in the way at " + path + ", so it was left as it is: " +
                     status.message(),
                 status);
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
