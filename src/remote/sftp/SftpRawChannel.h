#pragma once

#include "platform/Error.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>
#include <optional>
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

namespace sftp_packets {

inline constexpr std::uint8_t kOpen = 3;
inline constexpr std::uint8_t kClose = 4;
inline constexpr std::uint8_t kWrite = 6;
inline constexpr std::uint8_t kLstat = 7;
inline constexpr std::uint8_t kSetstat = 9;
inline constexpr std::uint8_t kMkdir = 14;
inline constexpr std::uint8_t kRename = 18;
inline constexpr std::uint8_t kExtended = 200;
inline constexpr std::uint8_t kStatus = 101;
inline constexpr std::uint8_t kHandle = 102;
inline constexpr std::uint8_t kAttrs = 105;

void appendNumber(std::string& out, std::uint32_t value);
void appendNumber64(std::string& out, std::uint64_t value);
void appendString(std::string& out, std::string_view text);
// Attributes carrying only the permissions.
void appendPermissions(std::string& out, unsigned long permissions);

// Reads the protocol's big-endian numbers, length-prefixed strings and attributes; a short or
// malformed packet throws.
class PacketReader {
public:
    explicit PacketReader(std::string_view data) : data_(data) {}
    bool atEnd() const noexcept { return data_.empty(); }
    std::uint32_t number();
    std::uint64_t number64();
    std::string_view text();
    LIBSSH2_SFTP_ATTRIBUTES attributes();

private:
    std::string_view data_;
};

// The error of a status answer that is not success, with the server's status as its cause; none for
// success.
std::optional<Error> statusFailure(std::string_view statusBody);
// An answer that is neither the expected one nor a status.
Error unexpectedAnswer();

} // namespace sftp_packets
} // namespace tarnwick
