#pragma once

#include <cstdint>
#include <string>
#include <string_view>

typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace tarnwick {

class SshSession;

// The "posix-rename@openssh.com" request, which replaces an existing file in one atomic step where a
// plain SFTP (version 3) rename refuses to overwrite. The SFTP library offers no way to send it, so it
// travels on a second SFTP channel of the same session, spoken here directly; the server's greeting on
// that channel tells whether it offers the request at all.
class SftpPosixRename {
public:
    // Opens the channel and reads the server's extensions; throws the session's error when the
    // channel cannot be opened.
    explicit SftpPosixRename(SshSession& session);
    ~SftpPosixRename();
    SftpPosixRename(const SftpPosixRename&) = delete;
    SftpPosixRename& operator=(const SftpPosixRename&) = delete;

    bool offered() const noexcept { return offered_; }

    // Renames `from` to `to`, replacing `to`. Throws the server's refusal as a libssh2 SFTP protocol
    // error whose underlying error is the SFTP status, like the library's own requests.
    void rename(const std::string& from, const std::string& to);

private:
    void send(std::uint8_t type, std::string_view payload);
    // Reads one packet; returns its type and puts the rest in `payload`.
    std::uint8_t receive(std::string& payload);
    void readExactly(char* data, std::size_t size);

    SshSession& session_;
    LIBSSH2_CHANNEL* channel_ = nullptr;
    bool offered_ = false;
    std::uint32_t nextRequest_ = 1;
};

} // namespace tarnwick
