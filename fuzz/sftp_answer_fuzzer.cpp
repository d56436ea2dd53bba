// What an SFTP server answers on the raw channel: attributes (of a file looked at), a handle (of a
// file opened), a status. The first byte picks the reading; a short or odd answer fails with an error,
// never reads past its end.
#include "remote/sftp/SftpPackets.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::sftp_packets;
    if (size == 0)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        PacketReader reader(body);
        switch (data[0] % 3) {
        case 0: {
            const auto attributes = reader.attributes();
            if ((attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) == 0 && attributes.filesize != 0)
                std::abort();
            break;
        }
        case 1:
            if (reader.text().size() > body.size())
                std::abort();
            break;
        default:
            if (const auto failure = statusFailure(body); failure && failure->message().empty())
                std::abort();
        }
    } catch (const tarnwick::Error&) {
    }
    return 0;
}
