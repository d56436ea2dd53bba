#pragma once

#include "remote/sftp/SftpPackets.h"
#include "remote/sftp/SftpRawChannel.h"

#include <cstdint>
#include <map>
#include <string_view>

namespace tarnwick {

// Requests sent on the raw channel together, their answers taken as they come (servers may answer in
// any order), each with the tag it was sent with. An answer to no request of the round throws.
template <typename Tag> class SftpRequestRound {
public:
    explicit SftpRequestRound(SftpRawChannel& channel) : channel_(channel) {}

    void ask(std::uint8_t type, std::string_view body, const Tag& tag) {
        waiting_.emplace(channel_.send(type, body), tag);
    }

    // Calls `take(tag, answer)` for every answer until all requests asked so far are answered.
    template <typename Take> void awaitAll(Take take) {
        while (!waiting_.empty()) {
            const auto answer = channel_.receive();
            const auto found = waiting_.find(answer.request);
            if (found == waiting_.end())
                throw sftp_packets::unexpectedAnswer();
            const Tag tag = found->second;
            waiting_.erase(found);
            take(tag, answer);
        }
    }

private:
    SftpRawChannel& channel_;
    std::map<std::uint32_t, Tag> waiting_;
};

} // namespace tarnwick
