/*
 * Keeps a transfer above a minimum pace per fixed window: add counts bytes, and once the injected
 * clock shows a full window has passed, it either throws because too few bytes moved or starts a
 * fresh window.
 */
#include "remote/TransferRateGuard.h"

#include "remote/RemoteErrors.h"

namespace tarnwick {

TransferRateGuard::TransferRateGuard(std::int64_t minimumBytesPerSecond, std::chrono::milliseconds window,
                                     const CancellationToken* cancellation, Clock clock)
    : minimumBytesPerWindow_(minimumBytesPerSecond * window.count() / 1000), cancellation_(cancellation),
      window_(window), clock_(std::move(clock)), windowStart_(clock_()) {}

void TransferRateGuard::add(std::int64_t bytes) {
    if (cancellation_)
        cancellation_->throwIfCancelled();
    bytesInWindow_ += bytes;
    const auto now = clock_();
    if (now - windowStart_ < window_)
        return;
    if (bytesInWindow_ < minimumBytesPerWindow_)
        throw remote_errors::transferTooSlow(bytesInWindow_, window_);
    windowStart_ = now;
    bytesInWindow_ = 0;
}

} // namespace tarnwick
