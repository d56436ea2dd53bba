#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

class SftpRawChannel;

namespace sftp {

// The "posix-rename@openssh.com" request, which replaces an existing file in one atomic step where a
// plain SFTP (version 3) rename refuses to overwrite. The SFTP library offers no way to send it, so it
// travels on the session's raw channel, whose greeting tells whether the server offers it at all.
inline constexpr std::string_view kPosixRename = "posix-rename@openssh.com";

// Renames `from` to `to`, replacing `to`. Throws the server's refusal as a libssh2 SFTP protocol
// error whose underlying error is the SFTP status, like the library's own requests.
void posixRename(SftpRawChannel& channel, const std::string& from, const std::string& to);

} // namespace sftp
} // namespace tarnwick
