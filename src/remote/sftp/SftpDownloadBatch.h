#pragma once

#include "platform/Error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick {

class SftpRawChannel;

// A small file to be read whole, of the size the listing gave.
struct BatchedDownload {
    std::string remotePath;
    std::int64_t size = 0;
};

struct FetchedBatch {
    // Each file's bytes, where every byte of the listed size arrived and the server said the file ends
    // there; none otherwise (the caller fetches that file the careful way, which tells why).
    std::vector<std::optional<std::string>> contents;
    // Set when the channel failed on the way; the channel is not to be used again.
    std::optional<Error> channelFailure;
};

namespace sftp {

// Reads several small files together on the raw channel, in three steps that each go out for all files
// at once: every open; every file's bytes and a look one byte past its listed end; every close. A batch
// costs three round trips, whatever its size.
FetchedBatch fetchSmallFiles(SftpRawChannel& channel, std::span<const BatchedDownload> downloads);

} // namespace sftp
} // namespace tarnwick
