/*
 * Builds the Error values that the SFTP client shows to users, and sorts the errors of its three
 * domains ("SFTP", "SSH" and libssh2) into the shared RemoteFailure kinds. A status the server
 * sent is kept as the underlying error of a libssh2 error, and sftpStatus reads it back from
 * there. failureOf first looks at the domain, then at a nested server status, and then at the
 * libssh2 code, so a server status wins over the library's code.
 */
#include "remote/sftp/SftpErrors.h"

#include <array>
#include <libssh2.h>
#include <libssh2_sftp.h>

namespace tarnwick::sftp_errors {

// Uses domain "SFTP" with code 20; failureOf maps every "SFTP" code except 1 to
// RemoteFailure::other.
Error hostKeyChanged(const std::string& host, std::int64_t port, const std::string& recordedFingerprint,
                     const std::string& offeredFingerprint) {
    return Error("SFTP", 20,
                 "The host key of " + host + ":" + std::to_string(port) +
                     " has changed, so the connection was refused: the key on record is " +
                     recordedFingerprint + ", the server now offers " + offeredFingerprint +
                     ". If the server's key was replaced on purpose and you have checked the new fingerprint "
                     "with its administrator, accept it with: tarnwick-cli test --accept-new-host-key");
}

Error knownHostsUnusable(const std::filesystem::path& knownHosts, const std::string& reason) {
    return Error("SFTP", 21, "The known hosts file " + knownHosts.string() + " could not be used: " + reason);
}

// The wait is given in whole seconds when it is at least one second, and in milliseconds
// otherwise. For example, 30000 ms gives "30 seconds" and 500 ms gives "500 milliseconds".
// duration_cast truncates, so 1500 ms gives "1 seconds".
Error serverStoppedAnswering(std::chrono::milliseconds timeout, const Error& cause) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    const auto span = seconds >= 1 ? std::to_string(seconds) + " seconds"
                                   : std::to_string(timeout.count()) + " milliseconds";
    // The cause's code is kept under the libssh2 domain, so failureOf sorts this error by the same
    // code it would find on the cause.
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
    // The FILE_ALREADY_EXISTS status becomes the underlying error, so sftpStatus returns it, and
    // failureOfStatus maps it to RemoteFailure::other because no case lists it.
    const auto status = serverStatus(LIBSSH2_FX_FILE_ALREADY_EXISTS);
    return Error(kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                 "Something other than a file is in the way at " + path +
                     ", so it was left as it is: " + status.message(),
                 status);
}

bool isSSHExecDenied(const Error& error) noexcept {
    // Only libssh2's own errors count: a failed command's output may contain any text.
    if (error.domain() != kLibssh2Domain)
        return false;
    // A match on either the code or the text counts, because a refused exec request may show up
    // under a different code with the reason only in the message.
    if (error.code() == LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED)
        return true;
    const auto& text = error.message();
    return text.find("CHANNEL_REQUEST_DENIED") != std::string::npos ||
           text.find("channel-process-startup") != std::string::npos;
}

namespace {

// Text for the SFTP status codes a server sends, so users read "permission denied" and not a number.
std::string sftpStatusText(std::int64_t status) {
    // Each entry's position is the status value it names, so the order must follow the status
    // numbering. For example, status 3 reads "permission denied".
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
    // A negative status or one past the table, such as 42, falls back to "status 42".
    if (status >= 0 && static_cast<std::size_t>(status) < texts.size())
        return texts[static_cast<std::size_t>(status)];
    return "status " + std::to_string(status);
}

// Several server statuses share one failure kind: a missing file and a missing path are both
// notFound, and a full disk and an exceeded quota are both serverStorageFull.
RemoteFailure failureOfStatus(std::int64_t status) noexcept {
    switch (status) {
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH:
        return RemoteFailure::notFound;
    case LIBSSH2_FX_PERMISSION_DENIED:
    case LIBSSH2_FX_WRITE_PROTECT:
        return RemoteFailure::permissionDenied;
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return RemoteFailure::serverStorageFull;
    case LIBSSH2_FX_NO_CONNECTION:
    case LIBSSH2_FX_CONNECTION_LOST:
        return RemoteFailure::notConnected;
    default:
        return RemoteFailure::other;
    }
}

// Only socket, banner, timeout and authentication codes get a kind of their own; every other
// libssh2 code is RemoteFailure::other.
RemoteFailure failureOfLibssh2Code(std::int64_t code) noexcept {
    switch (code) {
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
        return RemoteFailure::timedOut;
    case LIBSSH2_ERROR_SOCKET_NONE:
    case LIBSSH2_ERROR_BANNER_RECV:
    case LIBSSH2_ERROR_BANNER_SEND:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_RECV:
        return RemoteFailure::notConnected;
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
    case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED:
        return RemoteFailure::permissionDenied;
    default:
        return RemoteFailure::other;
    }
}

// A failed remote command says why only in the text its tools print.
RemoteFailure failureOfCommandOutput(const std::string& output) noexcept {
    // The checks are plain substring tests and the first match wins. Output holding both
    // "Permission denied" and "No such file" therefore gives permissionDenied, because that group
    // is checked earlier.
    const auto says = [&](const char* text) { return output.find(text) != std::string::npos; };
    if (says("No space left") || says("Disk quota exceeded"))
        return RemoteFailure::serverStorageFull;
    if (says("Permission denied") || says("Read-only file system"))
        return RemoteFailure::permissionDenied;
    if (says("No such file"))
        return RemoteFailure::notFound;
    return RemoteFailure::other;
}

} // namespace

Error serverStatus(unsigned long status) {
    // The unsigned status is stored as a signed 64-bit code, so it fits the Error code type and
    // the signed checks in sftpStatusText.
    const auto code = static_cast<std::int64_t>(status);
    return Error(kSftpStatusDomain, code, sftpStatusText(code));
}

Error withServerStatus(int libssh2Code, const std::string& libraryMessage, std::int64_t status) {
    const Error cause = serverStatus(static_cast<unsigned long>(status));
    // The message joins the library's text with the readable status, for example "...: no such
    // file", and keeps the status as the cause so sftpStatus can find it.
    return Error(kLibssh2Domain, libssh2Code, libraryMessage + ": " + cause.message(), cause);
}

RemoteFailure failureOf(const Error& error) noexcept {
    // In the "SFTP" domain only code 1 means the connection is not there; every other code there
    // is RemoteFailure::other.
    if (error.domain() == "SFTP")
        return error.code() == 1 ? RemoteFailure::notConnected : RemoteFailure::other;
    if (error.domain() == "SSH")
        return failureOfCommandOutput(error.message());
    if (error.domain() != kLibssh2Domain)
        return RemoteFailure::other;
    // A nested server status decides before the libssh2 code, because the status says what the
    // server refused.
    if (const std::int64_t status = sftpStatus(error); status >= 0)
        return failureOfStatus(status);
    return failureOfLibssh2Code(error.code());
}

std::int64_t sftpStatus(const Error& error) noexcept {
    // Only the direct underlying error is examined. The result is -1 when there is none, or when
    // that error belongs to another domain.
    const Error* status = error.underlying();
    return status != nullptr && status->domain() == kSftpStatusDomain ? status->code() : -1;
}

} // namespace tarnwick::sftp_errors
