#pragma once

#include <chrono>

namespace tarnwick {

// The automatic sync interval, stored in seconds under the user-defaults key
// "Tarnwick.syncIntervalSeconds".
enum class SyncIntervalOption { oneMinute = 60, fiveMinutes = 300, fifteenMinutes = 900 };

inline constexpr const char* kSyncIntervalSecondsKey = "Tarnwick.syncIntervalSeconds";

namespace SyncIntervalOptions {
// The stored choice; any other value, a missing key included, gives oneMinute.
SyncIntervalOption current();
// Stores the choice, then posts "Tarnwick.SyncIntervalDidChange". Main thread.
void setCurrent(SyncIntervalOption option);
} // namespace SyncIntervalOptions

constexpr std::chrono::seconds seconds(SyncIntervalOption option) noexcept {
    return std::chrono::seconds(static_cast<int>(option));
}

} // namespace tarnwick
