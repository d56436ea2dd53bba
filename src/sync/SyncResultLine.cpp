/*
 * Builds the one-line summary shown after a sync run, plus the failure line and the prefix put
 * before relative server paths. A success line starts with the local "HH:MM" time, then only the
 * nonzero counts, joined by the separator. A debug-log hint is added when files failed or server
 * folders went unread. With nothing to report, the line is the time plus "Up to date (no
 * transfers).".
 */
#include "sync/SyncResultLine.h"

#include <ctime>
#include <vector>

namespace tarnwick::SyncEngine {
namespace {

constexpr const char* kSeparator = " \u00B7 ";

// The separator goes only between parts, never before the first: {"12:05", "Uploaded 2"} gives
// "12:05 · Uploaded 2".
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : kSeparator) + part;
    return text;
}

} // namespace

std::string shortTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // "HH:MM" needs 6 bytes with its NUL, so 16 leaves room.
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

// `parts` always holds the time first, so a size above 1 means at least one item was added.
std::string successResultLine(const std::string& time, const SyncExecutionResult& result) {
    std::vector<std::string> parts{time};
    if (result.uploaded >= 1)
        parts.push_back("Uploaded " + std::to_string(result.uploaded));
    if (result.downloaded >= 1)
        parts.push_back("Downloaded " + std::to_string(result.downloaded));
    if (result.deletedOnServer >= 1)
        parts.push_back("Deleted on server " + std::to_string(result.deletedOnServer));
    // Work left for the next run is not "up to date".
    if (result.skipped >= 1)
        parts.push_back("Skipped " + std::to_string(result.skipped) + " (changed during the sync)");
    if (result.foldersNotRead >= 1)
        parts.push_back(std::to_string(result.foldersNotRead) + " server folder(s) could not be read");
    if (result.stopped)
        parts.push_back("Stopped because Tarnwick is quitting");
    if (result.leftForNextRun >= 1)
        parts.push_back(std::to_string(result.leftForNextRun) + " left for the next sync");
    // Failed files take precedence over unread folders. The folder count stays in `parts`, but the
    // hint is attached once, after the failure count.
    if (result.failedFiles >= 1)
        return joined(parts) + kSeparator + std::to_string(result.failedFiles) +
               " failed \u2014 see Debug log";
    // With no failed file, the hint follows the last part after a dash instead of the separator.
    if (result.foldersNotRead >= 1)
        return joined(parts) + " \u2014 see Debug log";
    if (parts.size() > 1)
        return joined(parts);
    return time + kSeparator + "Up to date (no transfers).";
}

std::string failureResultLine(const std::string& time, const std::string& message) {
    return time + kSeparator + "Sync failed: " + message;
}

// "/docs" gives "/docs/"; "/docs/" is returned unchanged.
std::string runRemotePathPrefix(std::string_view normalizedRoot) {
    if (normalizedRoot.empty() || normalizedRoot == "/")
        return {};
    if (normalizedRoot.ends_with('/'))
        return std::string(normalizedRoot);
    return std::string(normalizedRoot) + "/";
}

} // namespace tarnwick::SyncEngine
