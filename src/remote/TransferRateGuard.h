#pragma once

#include "platform/CancellationToken.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarnwick {

// Watches one transfer's pace: it fails when a whole window passes in which fewer bytes moved than the
// minimum rate asks for, so a server that trickles data cannot hold a run for ever. A stall with no
// bytes at all is the connection's own time-out; this catches the slow drip. It also ends the transfer
// once its cancellation token (if any) is cancelled, so quitting never waits for a whole file.
class TransferRateGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    TransferRateGuard(std::int64_t minimumBytesPerSecond, std::chrono::milliseconds window,
                      const CancellationToken* cancellation = nullptr,
                      Clock clock = std::chrono::steady_clock::now);

    // Counts bytes that just moved; throws Error ("too slow") once a window closed below the rate, and
    // CancellationToken::operationCancelled() once the token is cancelled.
    void add(std::int64_t bytes);

private:
    std::int64_t minimumBytesPerWindow_;
    const CancellationToken* cancellation_;
    std::chrono::milliseconds window_;
    Clock clock_;
    std::chrono::steady_clock::time_point windowStart_;
    std::int64_t bytesInWindow_ = 0;
};

} // namespace tarnwick
