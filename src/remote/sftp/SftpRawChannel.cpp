/*
 * Speaks SFTP packets directly over a libssh2 channel opened on the "sftp" subsystem. The
 * constructor performs the init/version exchange and records each extension name the server lists.
 * send prefixes each body with a rising request id. receive reads one length-framed packet and
 * splits off its id. Reads and writes loop until every byte has passed, and any failure throws.
 */
#include "remote/sftp/SftpRawChannel.h"

#include "remote/sftp/SftpErrors.h"
#include "remote/sftp/SftpPackets.h"
#include "remote/sftp/SshSession.h"

namespace tarnwick {
namespace {

constexpr std::uint8_t kInit = 1;
constexpr std::uint8_t kVersion = 2;
// Answers to what this channel sends are small (handles, statuses, attributes); anything larger is not
// one of them.
constexpr std::uint32_t kLargestPacket = 256 * 1024;

} // namespace

using namespace sftp_packets;

SftpRawChannel::SftpRawChannel(SshSession& session) : session_(session) {
    channel_ = libssh2_channel_open_session(session.session());
    if (channel_ == nullptr)
        throw session.lastError();
    try {
        if (libssh2_channel_subsystem(channel_, "sftp") != 0)
            throw session.lastError();
        std::string version;
        // The init packet carries the client's version with no request id, which is why it goes
        // through sendPacket rather than send.
        appendNumber(version, 3);
        sendPacket(kInit, version);
        std::string payload;
        if (receivePacket(payload) != kVersion)
            throw malformed();
        // The version answer holds the server's version, then one name/version string pair per
        // extension until the packet ends.
        PacketReader reader(payload);
        reader.number(); // the server's protocol version
        while (!reader.atEnd()) {
            extensions_.emplace(reader.text());
            reader.text(); // the extension's own version text
        }
    } catch (...) {
        // A constructor that throws runs no destructor, so the channel is freed here before the
        // error propagates.
        libssh2_channel_free(channel_);
        throw;
    }
}

SftpRawChannel::~SftpRawChannel() {
    // Closing sends a message to the server, so it is skipped once the session has failed; freeing
    // happens either way.
    if (!session_.failure())
        libssh2_channel_close(channel_);
    libssh2_channel_free(channel_);
}

bool SftpRawChannel::offers(std::string_view extension) const noexcept {
    return extensions_.find(extension) != extensions_.end();
}

std::uint32_t SftpRawChannel::send(std::uint8_t type, std::string_view body) {
    // Ids start at 1 and rise by one per request, which lets answers that arrive in any order be
    // matched to their requests.
    const auto request = nextRequest_++;
    std::string payload;
    payload.reserve(4 + body.size());
    appendNumber(payload, request);
    payload += body;
    sendPacket(type, payload);
    return request;
}

SftpRawChannel::Answer SftpRawChannel::receive() {
    Answer answer;
    answer.type = receivePacket(answer.body);
    PacketReader reader(answer.body);
    answer.request = reader.number();
    // The id's four bytes are removed so the body holds only what follows it; a packet shorter
    // than four bytes throws in number() first.
    answer.body.erase(0, 4);
    return answer;
}

void SftpRawChannel::sendPacket(std::uint8_t type, std::string_view payload) {
    std::string packet;
    packet.reserve(5 + payload.size());
    // The length counts the type byte plus the payload but not itself: a 9-byte payload gives
    // length 10 and 14 bytes on the wire.
    appendNumber(packet, static_cast<std::uint32_t>(payload.size() + 1));
    packet += static_cast<char>(type);
    packet += payload;
    std::string_view rest = packet;
    while (!rest.empty()) {
        // libssh2_channel_write may take only part of the buffer, so the loop keeps sending the
        // remainder.
        const auto written = libssh2_channel_write(channel_, rest.data(), rest.size());
        if (written < 0)
            throw session_.lastError();
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::uint8_t SftpRawChannel::receivePacket(std::string& payload) {
    char header[5];
    readExactly(header, sizeof header);
    const auto length = PacketReader(std::string_view(header, 4)).number();
    // A length of zero would leave no type byte. The upper bound keeps a garbled length from
    // allocating gigabytes.
    if (length < 1 || length > kLargestPacket)
        throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                    "The server sent an SFTP packet of " + std::to_string(length) + " bytes");
    payload.assign(length - 1, '\0');
    readExactly(payload.data(), payload.size());
    return static_cast<std::uint8_t>(header[4]);
}

void SftpRawChannel::readExactly(char* data, std::size_t size) {
    while (size > 0) {
        const auto count = libssh2_channel_read(channel_, data, size);
        if (count < 0)
            throw session_.lastError();
        // A read of zero bytes is treated as the channel's end; without this check the loop would
        // spin forever.
        if (count == 0)
            throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_CHANNEL_CLOSED,
                        "The server closed the SFTP channel");
        data += count;
        size -= static_cast<std::size_t>(count);
    }
}

} // namespace tarnwick
