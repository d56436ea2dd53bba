#pragma once

#include "platform/Error.h"
#include "remote/RemoteErrors.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick::sftp_errors {

// Domain of errors that libssh2 reports; the code is libssh2's error code.
inline constexpr const char* kLibssh2Domain = "libssh2";
// Domain of the status an SFTP server sent (carried as the underlying error of a libssh2 error).
inline constexpr const char* kSftpStatusDomain = "SFTP status";

// The server offered a host key other than the one recorded for it: both fingerprints ("ED25519
// SHA256:…") and the command that accepts the new key once the user has checked it.
Error hostKeyChanged(const std::string& host, std::int64_t port, const std::string& recordedFingerprint,
                     const std::string& offeredFingerprint);

// The known-hosts file could not be read or written.
Error knownHostsUnusable(const std::filesystem::path& knownHosts, const std::string& reason);

// The status an SFTP server answered with, as an Error of kSftpStatusDomain with a readable text.
Error serverStatus(unsigned long status);

// The server sent nothing for `timeout` while a request waited; the session was given up.
Error serverStoppedAnswering(std::chrono::milliseconds timeout, const Error& cause);

// The connection broke (reset, closed by the server) in the middle of a request.
Error connectionLost(const Error& cause);

// An upload's target is a folder, a link or a special file, which an upload never replaces.
Error notAFile(const std::string& path);

// True when the server refused to run a command on a channel (SFTP-only hosts).
bool isSSHExecDenied(const Error& error) noexcept;

// The SFTP status carried by a libssh2 error, or -1.
std::int64_t sftpStatus(const Error& error) noexcept;

// The error of a libssh2 call that failed because the server answered with an SFTP status: the
// library's error carrying the status (domain "SFTP status", its text) as its cause.
Error withServerStatus(int libssh2Code, const std::string& libraryMessage, std::int64_t status);

// The meaning of an error of the SFTP client (domains "SFTP", "SSH" and "libssh2"): the one place
// where SFTP statuses, libssh2 codes and remote command output become the shared failures.
RemoteFailure failureOf(const Error& error) noexcept;

} // namespace tarnwick::sftp_errors
