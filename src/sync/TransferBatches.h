#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::SyncEngine {

// A batch's files all wait in temporary copies (encrypted uploads, fetched downloads) until the batch
// ends, so a batch holds no more bytes than this unless one file alone is larger.
inline constexpr std::int64_t kBatchBytes = 64LL * 1024 * 1024;

// How many of the files at the start of `rest` go into the next batch: at most `perBatch`, within
// `kBatchBytes`, at least one.
template <typename Planned, typename SizeOf>
std::size_t nextBatchLength(std::span<const Planned> rest, std::size_t perBatch, SizeOf sizeOf) {
    std::size_t count = 0;
    std::int64_t bytes = 0;
    while (count < rest.size() && count < std::max<std::size_t>(1, perBatch)) {
        const auto next = std::max<std::int64_t>(0, sizeOf(rest[count]));
        if (count > 0 && bytes + next > kBatchBytes)
            break;
        bytes += next;
        ++count;
    }
    return count;
}

} // namespace tarnwick::SyncEngine
