#pragma once

#include "remote/SyncRemoteClient.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// The lines the settings window derives from the status model and from a finished "Sync now", kept out
// of the widgets so their rules are tested on their own.
namespace SettingsStatusTexts {

// "1023 B", "1.0 KB", "1.0 MB", "1.5 GB": bytes below 1024, else one decimal of the largest unit up to GB.
std::string formatBytes(std::int64_t bytes);

// The free share of a positive total in whole percent, truncated (negative when more is used than
// there is). Exact for any 64-bit figures a server reports.
std::int64_t freePercent(const RemoteDiskSpace& space) noexcept;
// total − used, or 0 when that is below 1; huge reports cannot overflow it.
std::int64_t freeBytes(const RemoteDiskSpace& space) noexcept;

// What follows "Remote free space: ": "<p>% free (<free> of <total>). Updated after each sync." when a
// figure with a positive total is known (a free amount below 1 reads as 0 bytes; the percentage is
// truncated and may be negative), else "not available yet (sync or Test).".
std::string remoteFreeSpace(const std::optional<RemoteDiskSpace>& space);

// Whole seconds until `next`, rounded to the nearest (halves away from zero); none when `next` is not
// later than `now`.
std::optional<std::int64_t> secondsUntil(std::chrono::system_clock::time_point next,
                                         std::chrono::system_clock::time_point now);

// "Next automatic sync in 60s" for the countdown above, or none.
std::optional<std::string> countdownLine(const std::optional<std::chrono::system_clock::time_point>& next,
                                         std::chrono::system_clock::time_point now);

// The line after a "Sync now": "Finished." without a message; a folded request's "already running"
// message as it is; any other message with a pointer to the help.
std::string syncNowResult(const std::optional<std::string>& message);

} // namespace SettingsStatusTexts
} // namespace tarnwick
