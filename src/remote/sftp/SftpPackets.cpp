/*
 * Encodes and decodes the SFTP version 3 wire format that the raw channel uses. The append
 * functions write big-endian 32- and 64-bit numbers and length-prefixed strings onto an outgoing
 * body. PacketReader consumes the same forms from the front of an answer and throws the malformed
 * error on any shortfall. statusFailure turns a status answer into an Error whose cause is the
 * server's status code.
 */
#include "remote/sftp/SftpPackets.h"

#include "remote/sftp/SftpErrors.h"

namespace tarnwick::sftp_packets {

Error malformed() {
    return Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                 "The server sent a malformed SFTP answer");
}

void appendNumber(std::string& out, std::uint32_t value) {
    // The most significant byte goes first: shifts of 24, 16, 8 and 0 turn 0x01020304 into the
    // bytes 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void appendNumber64(std::string& out, std::uint64_t value) {
    // The high word goes first, the order number64 reads it back in.
    appendNumber(out, static_cast<std::uint32_t>(value >> 32));
    appendNumber(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
}

void appendString(std::string& out, std::string_view text) {
    appendNumber(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// The flags word comes before the value, and only the low twelve bits are sent, so 0100644 goes
// out as 0644.
void appendPermissions(std::string& out, unsigned long permissions) {
    appendNumber(out, LIBSSH2_SFTP_ATTR_PERMISSIONS);
    appendNumber(out, static_cast<std::uint32_t>(permissions & 07777));
}

std::uint32_t PacketReader::number() {
    // The length is checked before reading, so a truncated packet throws malformed instead of
    // reading past the view.
    if (data_.size() < 4)
        throw malformed();
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < 4; ++index)
        value = (value << 8) | static_cast<unsigned char>(data_[index]);
    data_.remove_prefix(4);
    return value;
}

std::uint64_t PacketReader::number64() {
    // The high word is read in its own statement, so the two reads happen in wire order.
    const std::uint64_t high = number();
    return (high << 32) | number();
}

std::string_view PacketReader::text() {
    const auto size = number();
    // A declared length above what remains throws. The returned view points into the reader's data
    // and is valid only while that data lives.
    if (data_.size() < size)
        throw malformed();
    const auto value = data_.substr(0, size);
    data_.remove_prefix(size);
    return value;
}

LIBSSH2_SFTP_ATTRIBUTES PacketReader::attributes() {
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    // Fields follow in the order their flag bits are tested here, each present only when its bit
    // is set. Reading a field out of turn would misalign every later read.
    attributes.flags = number();
    if (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)
        attributes.filesize = number64();
    if (attributes.flags & LIBSSH2_SFTP_ATTR_UIDGID) {
        attributes.uid = number();
        attributes.gid = number();
    }
    if (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        attributes.permissions = number();
    if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
        attributes.atime = number();
        attributes.mtime = number();
    }
    // Extended attributes are read as name/value string pairs and discarded, only to move past
    // them.
    if (attributes.flags & LIBSSH2_SFTP_ATTR_EXTENDED)
        for (auto count = number(); count > 0; --count) {
            text();
            text();
        }
    return attributes;
}

std::optional<Error> statusFailure(std::string_view statusBody) {
    PacketReader reader(statusBody);
    // Only the leading status code is read; any message and language text after it is ignored.
    const auto status = reader.number();
    if (status == LIBSSH2_FX_OK)
        return std::nullopt;
    const auto cause = sftp_errors::serverStatus(status);
    return Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                 "SFTP Protocol Error: " + cause.message(), cause);
}

Error unexpectedAnswer() {
    return Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                 "The server answered an SFTP request with something unexpected");
}

} // namespace tarnwick::sftp_packets
