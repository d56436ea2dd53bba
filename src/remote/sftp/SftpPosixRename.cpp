#include "remote/sftp/SftpPosixRename.h"

#include "remote/sftp/SftpErrors.h"
#include "remote/sftp/SshSession.h"

#include <libssh2.h>

namespace tarnwick {
namespace {

constexpr std::uint8_t kInit = 1;
constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kStatus = 101;
constexpr std::uint8_t kExtended = 200;
constexpr std::string_view kRequestName = "posix-rename@openssh.com";
// Greetings and status answers are small; anything larger is not an answer to these requests.
constexpr std::uint32_t kLargestPacket = 256 * 1024;

void appendNumber(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void appendString(std::string& out, std::string_view text) {
    appendNumber(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// Reads the protocol's big-endian numbers and length-prefixed strings; fails on a short packet.
class PacketReader {
public:
    explicit PacketReader(std::string_view data) : data_(data) {}
    bool atEnd() const noexcept { return data_.empty(); }
    std::uint32_t number() {
        if (data_.size() < 4)
            throw malformed();
        std::uint32_t value = 0;
        for (int index = 0; index < 4; ++index)
            value = (value << 8) | static_cast<unsigned char>(data_[static_cast<std::size_t>(index)]);
        data_.remove_prefix(4);
        return value;
    }
    std::string_view text() {
        const auto size = number();
        if (data_.size() < size)
            throw malformed();
        const auto value = data_.substr(0, size);
        data_.remove_prefix(size);
        return value;
    }

private:
    static Error malformed() {
        return Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                     "The server sent a malformed SFTP answer");
    }
    std::string_view data_;
};

} // namespace

SftpPosixRename::SftpPosixRename(SshSession& session) : session_(session) {
    channel_ = libssh2_channel_open_session(session.session());
    if (channel_ == nullptr)
        throw session.lastError();
    try {
        if (libssh2_channel_subsystem(channel_, "sftp") != 0)
            throw session.lastError();
        std::string version;
        appendNumber(version, 3);
        send(kInit, version);
        std::string payload;
        if (receive(payload) != kVersion)
            return;
        PacketReader reader(payload);
        reader.number(); // the server's protocol version
        while (!reader.atEnd()) {
            const auto name = reader.text();
            reader.text(); // the extension's own version text
            if (name == kRequestName)
                offered_ = true;
        }
    } catch (...) {
        libssh2_channel_free(channel_);
        throw;
    }
}

SftpPosixRename::~SftpPosixRename() {
    if (!session_.failure())
        libssh2_channel_close(channel_);
    libssh2_channel_free(channel_);
}

void SftpPosixRename::rename(const std::string& from, const std::string& to) {
    const auto request = nextRequest_++;
    std::string packet;
    appendNumber(packet, request);
    appendString(packet, kRequestName);
    appendString(packet, from);
    appendString(packet, to);
    send(kExtended, packet);
    std::string payload;
    if (receive(payload) != kStatus)
        throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                    "The server answered the rename with something other than a status");
    PacketReader reader(payload);
    if (reader.number() != request)
        throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                    "The server answered a request it was not sent");
    const auto status = reader.number();
    if (status == 0)
        return;
    const auto serverStatus = sftp_errors::serverStatus(status);
    throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                "SFTP Protocol Error: " + serverStatus.message(), serverStatus);
}

void SftpPosixRename::send(std::uint8_t type, std::string_view payload) {
    std::string packet;
    appendNumber(packet, static_cast<std::uint32_t>(payload.size() + 1));
    packet += static_cast<char>(type);
    packet += payload;
    std::string_view rest = packet;
    while (!rest.empty()) {
        const auto written = libssh2_channel_write(channel_, rest.data(), rest.size());
        if (written < 0)
            throw session_.lastError();
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::uint8_t SftpPosixRename::receive(std::string& payload) {
    char header[5];
    readExactly(header, sizeof header);
    const auto length = PacketReader(std::string_view(header, 4)).number();
    if (length < 1 || length > kLargestPacket)
        throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                    "The server sent an SFTP packet of " + std::to_string(length) + " bytes");
    payload.assign(length - 1, '\0');
    readExactly(payload.data(), payload.size());
    return static_cast<std::uint8_t>(header[4]);
}

void SftpPosixRename::readExactly(char* data, std::size_t size) {
    while (size > 0) {
        const auto count = libssh2_channel_read(channel_, data, size);
        if (count < 0)
            throw session_.lastError();
        if (count == 0)
            throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_CHANNEL_CLOSED,
                        "The server closed the SFTP channel");
        data += count;
        size -= static_cast<std::size_t>(count);
    }
}

} // namespace tarnwick
