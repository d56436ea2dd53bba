#pragma once

#include "platform/Error.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The SFTP (version 3) packets the raw channel sends and reads: request and answer types, the
// protocol's numbers and strings, and the reading of what servers answer.
namespace sftp_packets {

inline constexpr std::uint8_t kOpen = 3;
inline constexpr std::uint8_t kClose = 4;
inline constexpr std::uint8_t kRead = 5;
inline constexpr std::uint8_t kWrite = 6;
inline constexpr std::uint8_t kLstat = 7;
inline constexpr std::uint8_t kSetstat = 9;
inline constexpr std::uint8_t kMkdir = 14;
inline constexpr std::uint8_t kRename = 18;
inline constexpr std::uint8_t kExtended = 200;
inline constexpr std::uint8_t kStatus = 101;
inline constexpr std::uint8_t kHandle = 102;
inline constexpr std::uint8_t kData = 103;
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
// An answer cut short or otherwise not as the protocol has it.
Error malformed();

} // namespace sftp_packets
} // namespace tarnwick
