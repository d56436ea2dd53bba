#pragma once

#include "app/MenuBarStatus.h"
#include "remote/SyncRemoteClient.h"
#include "sync/SyncStatusModel.h"

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tarnwick {

// The one observable record of what the tray shows: the overall status, the running sync and its
// progress, the next scheduled sync, the last result and error lines, the pause switch and the
// server's free space; it also derives the icon appearance, the progress line and the tooltip.
//
// Main thread only, without a lock: code on other threads sends its changes with post(). The `set…`
// operations change state only when the value really changes and then call onStatusChange; the
// `assign…` operations write a plain property as its owner does (observers hear of it, onStatusChange
// is not called). Observers are told after every assignment, with the property's name.
class MenuBarStatusManager {
public:
    using Date = std::chrono::system_clock::time_point;
    using Observer = std::function<void(MenuBarStatusProperty)>;
    using ObserverToken = std::uint64_t;

    // The application's instance, created on first use. Tests may make their own.
    static MenuBarStatusManager& shared();
    MenuBarStatusManager() = default;
    MenuBarStatusManager(const MenuBarStatusManager&) = delete;
    MenuBarStatusManager& operator=(const MenuBarStatusManager&) = delete;

    // Runs `update` on the shared instance on the main thread; any thread may call.
    static void post(std::function<void(MenuBarStatusManager&)> update);

    // The status item's redraw: installed once at launch, called by every real change made through a
    // `set…` operation, and by writers of plain properties through notifyStatusChange().
    static void setOnStatusChange(std::function<void()> callback);
    static void notifyStatusChange();

    // Window code: told of every assignment to an observable property, until removed.
    ObserverToken addObserver(Observer observer);
    void removeObserver(ObserverToken token);

    MenuBarStatus status() const noexcept { return status_; }
    const std::optional<RemoteDiskSpace>& lastRemoteDiskSpace() const noexcept {
        return lastRemoteDiskSpace_;
    }
    const std::optional<Date>& nextSyncFireDate() const noexcept { return nextSyncFireDate_; }
    const std::optional<std::string>& lastSyncErrorMessage() const noexcept { return lastSyncErrorMessage_; }
    const std::string& lastSyncResultLine() const noexcept { return lastSyncResultLine_; }
    // The files the last run could not transfer, each with its reason.
    const std::vector<SyncFileFailure>& lastSyncFailures() const noexcept { return lastSyncFailures_; }
    bool syncPaused() const noexcept { return syncPaused_; }
    bool isSyncRunActive() const noexcept { return isSyncRunActive_; }
    const std::optional<SyncRunFileProgress>& syncRunFileProgress() const noexcept {
        return syncRunFileProgress_;
    }
    std::optional<std::int64_t> syncRunListingFilesFound() const noexcept {
        return syncRunListingFilesFound_;
    }

    // Plain properties, written by their owners.
    void assignLastRemoteDiskSpace(std::optional<RemoteDiskSpace> value);
    void assignNextSyncFireDate(std::optional<Date> value);
    void assignLastSyncErrorMessage(std::optional<std::string> value);
    void assignLastSyncResultLine(std::string value);
    void assignLastSyncFailures(std::vector<SyncFileFailure> value);
    // The pause switch as restored at launch, without writing the user defaults back.
    void assignSyncPaused(bool value);

    void setStatus(MenuBarStatus value);
    // Also stores the switch under the user-defaults key "Tarnwick.syncPaused".
    void setSyncPaused(bool value);
    // Clears the file progress and the listing count, both when a run starts and when it ends.
    void setSyncRunActive(bool value);
    void setSyncRunListingProgress(std::int64_t files);
    void clearSyncRunListingProgress();
    // Clears the listing count; `completed` is stored as at most `total`.
    void setSyncRunFileProgress(std::int64_t completed, std::int64_t total);

    // `syncing` while a run is active; otherwise `error` for a warning or an error; else `neutral`.
    MenuBarCloudIconAppearance cloudIconAppearance() const noexcept;
    // "3/10 files synced", "Syncing…" or "Listing remote… 250 files found".
    std::string syncRunProgressDisplayLine() const;
    // "Tarnwick" when no run is active, else "Tarnwick — " and the progress line.
    std::string syncRunStatusItemTooltip() const;

    // Status icon images the tray has drawn, one per appearance, of whatever type the tray uses.
    // Emptied whenever `status` or `isSyncRunActive` really changes; not observable.
    const std::any* cachedCloudImage(MenuBarCloudIconAppearance appearance) const;
    void cacheCloudImage(MenuBarCloudIconAppearance appearance, std::any image);
    size_t cachedCloudImageCount() const noexcept { return cachedCloudImages_.size(); }

private:
    template <typename Value> void assign(Value& property, Value value, MenuBarStatusProperty name);
    void changed(MenuBarStatusProperty name) const;

    MenuBarStatus status_ = MenuBarStatus::error;
    std::optional<RemoteDiskSpace> lastRemoteDiskSpace_;
    std::optional<Date> nextSyncFireDate_;
    std::optional<std::string> lastSyncErrorMessage_;
    std::string lastSyncResultLine_;
    std::vector<SyncFileFailure> lastSyncFailures_;
    bool syncPaused_ = false;
    bool isSyncRunActive_ = false;
    std::optional<SyncRunFileProgress> syncRunFileProgress_;
    std::optional<std::int64_t> syncRunListingFilesFound_;
    std::map<MenuBarCloudIconAppearance, std::any> cachedCloudImages_;

    std::map<ObserverToken, Observer> observers_;
    ObserverToken nextObserverToken_ = 1;
};

} // namespace tarnwick
