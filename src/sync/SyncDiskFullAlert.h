#pragma once

#include "sync/SyncStorageIssue.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick {

// One warning for the user: the tray shows it as a modal alert, the CLI prints it.
struct StorageAlert {
    std::string title;
    std::string text;
};

// Shows an alert on the main thread and returns once the user has dismissed it (a CLI returns at once).
using StorageAlertPresenter = std::function<void(const StorageAlert&)>;

// Shows the disk-full alerts of a run, at most once per 45 seconds: the local alert first, then the
// server alert. The process has one (SyncDiskFullAlert below); tests build their own with a clock.
class DiskFullAlerts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kMinimumInterval{45};

    explicit DiskFullAlerts(std::function<Clock::time_point()> now = Clock::now);

    // Main thread only. Issues that arrive within 45 seconds of the last alerts are dropped, not queued.
    void presentOnMainThread(const SyncStorageIssues& issues, const StorageAlertPresenter& presenter);

private:
    bool admitNow();

    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> lastShown_; // none: the distant past
};

namespace SyncDiskFullAlert {

// Installs the application's presenter (tray alert, CLI message); call on the main thread at start-up.
// Without one, alerts only reach the debug log.
void setPresenter(StorageAlertPresenter presenter);

// Any thread; returns at once. The alerts run later on the main thread (MainQueue).
void presentIfNeeded(const SyncStorageIssues& issues);

} // namespace SyncDiskFullAlert

// The texts of the two alerts.
StorageAlert localDiskFullAlert();
StorageAlert remoteDiskFullAlert();

} // namespace tarnwick
