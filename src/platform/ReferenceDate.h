#pragma once

#include <chrono>
#include <cstdint>

namespace tarnwick {

// Stored dates are seconds (with fraction) since 1 January 2001 00:00:00 UTC, the epoch the file
// formats use.
inline constexpr std::int64_t kReferenceDateUnixSeconds = 978307200;

inline double referenceSecondsFromUnix(double unixSeconds) noexcept {
    return unixSeconds - kReferenceDateUnixSeconds;
}
inline double unixSecondsFromReference(double referenceSeconds) noexcept {
    return referenceSeconds + kReferenceDateUnixSeconds;
}

// Now, in seconds since the reference date.
inline double referenceSecondsNow() noexcept {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return referenceSecondsFromUnix(std::chrono::duration<double>(sinceEpoch).count());
}

} // namespace tarnwick
