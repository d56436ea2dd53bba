#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

namespace tarnwick {

// Checks the host key of a session that has finished its handshake against an OpenSSH-format
// known-hosts file. A host seen for the first time is trusted and recorded (the file is created with
// mode 0600); a host recorded with another key fails with sftp_errors::hostKeyChanged, before any
// password is sent. Throws Error.
void verifyHostKey(LIBSSH2_SESSION* session, const std::string& host, std::int64_t port,
                   const std::filesystem::path& knownHostsFile);

// Where the application keeps the host keys it trusts: "known_hosts" in the data folder.
std::filesystem::path defaultKnownHostsFile();

} // namespace tarnwick
