/*
 * Turns server space figures, the next sync time and a "Sync now" message into the settings
 * window's lines, with the current time passed in rather than read. Space arithmetic uses 128-bit
 * integers, so neither the difference of two 64-bit figures nor its product with 100 can overflow.
 */
#include "app/SettingsStatusTexts.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tarnwick::SettingsStatusTexts {
namespace {

// Servers report any 64-bit figure: the difference and the percentage are taken in 128 bits.
__extension__ using Wide = __int128;

Wide freeWide(const RemoteDiskSpace& space) noexcept {
    return static_cast<Wide>(space.totalBytes) - space.usedBytes;
}

std::string oneDecimal(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return text;
}

} // namespace

std::string formatBytes(std::int64_t bytes) {
    // Thresholds are powers of 1024 and negative counts take this branch ("-5 B"). Rounding to one
    // decimal can reach the next unit: 1536 reads "1.5 KB", but 1048575 reads "1024.0 KB".
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024)
        return oneDecimal(static_cast<double>(bytes) / 1024.0, "KB");
    if (bytes < 1024 * 1024 * 1024)
        return oneDecimal(static_cast<double>(bytes) / (1024.0 * 1024.0), "MB");
    return oneDecimal(static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0), "GB");
}

std::int64_t freePercent(const RemoteDiskSpace& space) noexcept {
    if (space.totalBytes < 1)
        return 0;
    // Integer division truncates toward zero: total 1000 and used 333 give 667*100/1000 = 66; used
    // 1100 gives -10.
    return static_cast<std::int64_t>(freeWide(space) * 100 / space.totalBytes);
}

std::int64_t freeBytes(const RemoteDiskSpace& space) noexcept {
    const Wide free = freeWide(space);
    // A negative or zero free amount reads as 0, and anything above the 64-bit range is capped at
    // INT64_MAX.
    return free < 1 ? 0 : free > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(free);
}

std::string remoteFreeSpace(const std::optional<RemoteDiskSpace>& space) {
    if (!space || space->totalBytes < 1)
        return "not available yet (sync or Test).";
    return std::to_string(freePercent(*space)) + "% free (" + formatBytes(freeBytes(*space)) + " of " +
           formatBytes(space->totalBytes) + "). Updated after each sync.";
}

std::optional<std::int64_t> secondsUntil(std::chrono::system_clock::time_point next,
                                         std::chrono::system_clock::time_point now) {
    if (next <= now)
        return std::nullopt;
    const std::chrono::duration<double> left = next - now;
    // Rounds to the nearest second: 1.5 s left gives 2, while 0.4 s left gives 0 and reads "in
    // 0s".
    return std::max<std::int64_t>(0, std::llround(left.count()));
}

std::optional<std::string> countdownLine(const std::optional<std::chrono::system_clock::time_point>& next,
                                         std::chrono::system_clock::time_point now) {
    if (!next)
        return std::nullopt;
    const auto seconds = secondsUntil(*next, now);
    if (!seconds)
        return std::nullopt;
    return "Next automatic sync in " + std::to_string(*seconds) + "s";
}

std::string syncNowResult(const std::optional<std::string>& message) {
    if (!message)
        return "Finished.";
    // Any message containing "already running" is passed through without the help hint.
    if (message->find("already running") != std::string::npos)
        return *message;
    return *message + " If the drive spins or doesn\u2019t appear, see Help.";
}

} // namespace tarnwick::SettingsStatusTexts
