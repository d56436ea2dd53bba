#pragma once

#include <libssh2.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace tarnwick {

class SshSession;

// An SFTP channel of the session spoken here directly rather than through the library, which allows
// one request of each kind at a time per channel: on this one any number of requests can be on their
// way at once, and requests the library cannot send (extensions) can be sent. Blocking, like the
// session; every failure throws, after which the channel is not to be used again.
class SftpRawChannel {
public:
    // Opens the channel and reads the server's greeting; throws the session's error when the server
    // refuses the channel.
    explicit SftpRawChannel(SshSession& session);
    ~SftpRawChannel();
    SftpRawChannel(const SftpRawChannel&) = delete;
    SftpRawChannel& operator=(const SftpRawChannel&) = delete;

    // True when the server's greeting named the extension (e.g. "posix-rename@openssh.com").
    bool offers(std::string_view extension) const noexcept;

    // Sends one request of `type` with `body` after its id; returns the id.
    std::uint32_t send(std::uint8_t type, std::string_view body);

    struct Answer {
        std::uint8_t type = 0;
        std::uint32_t request = 0;
        // What follows the request id.
        std::string body;
    };
    // The next answer the server sent.
    Answer receive();

private:
    void sendPacket(std::uint8_t type, std::string_view payload);
    std::uint8_t receivePacket(std::string& payload);
    void readExactly(char* data, std::size_t size);

    SshSession& session_;
    LIBSSH2_CHANNEL* channel_ = nullptr;
    std::set<std::string, std::less<>> extensions_;
    std::uint32_t nextRequest_ = 1;
};

} // namespace tarnwick
