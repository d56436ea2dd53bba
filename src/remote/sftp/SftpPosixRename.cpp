/*
 * Sends the posix-rename extension as a single request on the raw channel and waits for its status
 * answer.
 */
#include "remote/sftp/SftpPosixRename.h"

#include "remote/sftp/SftpPackets.h"
#include "remote/sftp/SftpRawChannel.h"

namespace tarnwick::sftp {

using namespace sftp_packets;

void posixRename(SftpRawChannel& channel, const std::string& from, const std::string& to) {
    std::string body;
    appendString(body, kPosixRename);
    appendString(body, from);
    appendString(body, to);
    const auto request = channel.send(kExtended, body);
    const auto answer = channel.receive();
    // Only this one request is outstanding, so the very next answer must be its status.
    if (answer.type != kStatus || answer.request != request)
        throw unexpectedAnswer();
    if (auto failure = statusFailure(answer.body))
        throw *failure;
}

} // namespace tarnwick::sftp
