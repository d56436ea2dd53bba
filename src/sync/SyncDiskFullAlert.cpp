/*
 * Builds the two disk-full alert texts and limits how often they are shown. A run's issues are
 * posted to the main queue, where the one process-wide DiskFullAlerts checks the 45-second
 * interval, then logs each alert and hands it to the installed presenter. The limiter and the
 * presenter are function-local statics, created on first use.
 */
#include "sync/SyncDiskFullAlert.h"

#include "config/FPLog.h"
#include "platform/MainQueue.h"

namespace tarnwick {

StorageAlert localDiskFullAlert() {
    return {"Not enough disk space",
            "Could not write to the Tarnwick disk or another local volume ran out of space. Free space on "
            "your computer (or make room on the Tarnwick cache drive), then try syncing again."};
}

StorageAlert remoteDiskFullAlert() {
    return {"Server storage full",
            "The server or your cloud account reported there is not enough space (or "
            "quota) to complete the operation. Free space on the server side, then sync "
            "again."};
}

DiskFullAlerts::DiskFullAlerts(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

// The first call always admits, since lastShown_ is empty. Alerts shown at 10 s block any set
// arriving before 55 s; a set at 56 s is shown and restarts the interval.
bool DiskFullAlerts::admitNow() {
    const auto now = now_();
    if (lastShown_ && now - *lastShown_ < kMinimumInterval)
        return false;
    lastShown_ = now;
    return true;
}

void DiskFullAlerts::presentOnMainThread(const SyncStorageIssues& issues,
                                         const StorageAlertPresenter& presenter) {
    // Empty sets are turned away before admitNow, so they never use up the interval.
    if (issues.empty() || !admitNow())
        return;
    // Local first: a full local disk is the one the user can fix right away.
    for (const auto& [issue, alert] : {std::pair{SyncStorageIssue::localDiskFull, localDiskFullAlert()},
                                       std::pair{SyncStorageIssue::remoteDiskFull, remoteDiskFullAlert()}}) {
        if (!issues.contains(issue))
            continue;
        FPLog::write("[Sync] " + alert.title + ": " + alert.text);
        if (presenter)
            presenter(alert);
    }
}

namespace SyncDiskFullAlert {
namespace {

// Both live on the main thread only, so they need no lock.
DiskFullAlerts& processAlerts() {
    static DiskFullAlerts alerts;
    return alerts;
}
StorageAlertPresenter& installedPresenter() {
    static StorageAlertPresenter presenter;
    return presenter;
}

} // namespace

void setPresenter(StorageAlertPresenter presenter) {
    installedPresenter() = std::move(presenter);
}

void presentIfNeeded(const SyncStorageIssues& issues) {
    if (issues.empty())
        return;
    // The issues are captured by value, so the caller's set may change or be destroyed before the
    // main queue runs the task.
    MainQueue::shared().post([issues] { processAlerts().presentOnMainThread(issues, installedPresenter()); });
}

} // namespace SyncDiskFullAlert
} // namespace tarnwick
