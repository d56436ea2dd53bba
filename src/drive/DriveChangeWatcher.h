#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick {

// Follows the mounted drive with inotify (every folder, new ones as they appear) and asks for one
// early sync a few seconds after the first change the user made, however many follow in that window.
// Hidden names and folder icon files are not the user's changes; a lost-events overflow counts as one
// change. Events and the early-sync timer are handled on the watcher's own thread; start and stop
// are called from the main thread. Stopping drops an early sync that was still pending.
class DriveChangeWatcher {
public:
    static constexpr std::chrono::milliseconds kEarlySyncDelay{3000};

    // `triggerSync` is called on the watcher's thread; it must be callable from any thread.
    explicit DriveChangeWatcher(std::function<void()> triggerSync,
                                std::chrono::milliseconds earlySyncDelay = kEarlySyncDelay);
    ~DriveChangeWatcher();
    DriveChangeWatcher(const DriveChangeWatcher&) = delete;
    DriveChangeWatcher& operator=(const DriveChangeWatcher&) = delete;

    // Stops any running watch, then watches `folder` and everything below it. A folder that does not
    // exist leaves the watcher stopped without a log line.
    void start(const std::filesystem::path& folder);
    // Stops watching and logs "[DriveWatcher] stopped"; without a running watch, does nothing.
    void stop();

    // The watched folder ending in "/", none when stopped. Any thread.
    std::optional<std::string> syncRootPath() const;

private:
    struct Watch;
    void watchLoop(Watch& watch);
    void addFolderTree(Watch& watch, const std::filesystem::path& folder);
    void handleEvents(Watch& watch);
    void considerChange(const std::string& path);
    void scheduleEarlySync();

    std::function<void()> triggerSync_;
    std::chrono::milliseconds earlySyncDelay_;
    mutable std::mutex mutex_;
    std::optional<std::string> syncRootPath_;
    std::optional<std::chrono::steady_clock::time_point> pendingTrigger_; // when the early sync is due
    std::unique_ptr<Watch> watch_;
    std::thread thread_;
};

// True when a change to the item with this name is one the user made: not a hidden name, not a
// folder icon file ("Icon?" or "Icon" followed by a carriage return).
bool isUserVisibleChangeName(const std::string& name) noexcept;

} // namespace tarnwick
