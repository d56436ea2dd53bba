#pragma once

#include "config/AppGroupConfig.h"
#include "platform/CancellationToken.h"
#include "platform/Uuid.h"
#include "remote/SyncRemoteClient.h"
#include "sync/SyncStatusModel.h"
#include "sync/SyncStorageIssue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick {

// The entry to synchronisation: admits one run at a time, folds any number of requests that arrive
// during a run into one re-run after it, checks that a run can start, and drives it through connect,
// listing, planning and execution on a worker thread, reporting to the status model on the main
// thread (MainQueue) in a fixed order. The process has one (SyncEngine below); tests build their own.
class SyncRunControl {
public:
    // Receives none or a message for the user, always on the main thread.
    using Completion = std::function<void(std::optional<std::string>)>;

    // What a run reads from the rest of the application.
    struct Environment {
        // The account in use; read on the main thread at every admission.
        std::function<std::optional<AppGroupConfig>()> currentConfig;
        std::function<std::optional<Uuid>()> currentAccountId;
        // The mounted drive root, none when the drive is not mounted.
        std::function<std::optional<std::filesystem::path>()> driveRoot;
        // A new, unconnected client for the account's protocol; throws Error when there is none. Called
        // from several threads at once (a run opens its extra connections side by side).
        std::function<std::unique_ptr<SyncRemoteClient>(const AppGroupConfig&)> makeClient;
        // Main thread only; must outlive the control.
        SyncStatusModel* statusModel = nullptr;
        // Raises the disk-full alerts of a run; any thread.
        std::function<void(const SyncStorageIssues&)> presentDiskFullAlert;
        // Main thread, before every admission: brings the account in use and its drive up to date (the
        // accounts another process changed, a drive being switched to another account) and then calls
        // `proceed`, at once or later on the main thread. None: admission reads the values at once.
        std::function<void(std::function<void()> proceed)> whenReady;
    };

    explicit SyncRunControl(Environment environment);
    // Waits for a run body that is still executing.
    ~SyncRunControl();
    SyncRunControl(const SyncRunControl&) = delete;
    SyncRunControl& operator=(const SyncRunControl&) = delete;

    // Any thread: reads the account and drive on the main thread and runs; the completion is posted.
    void run(Completion completion);
    // Any thread: an early sync without feedback; folded into the running one's re-run if busy.
    void triggerSync();
    // Main thread: the run itself. The completion is called exactly once, on the main thread.
    void runWithConfig(std::optional<AppGroupConfig> config, std::optional<Uuid> accountId,
                       std::optional<std::filesystem::path> syncBase, Completion completion);

    // Any thread: the user confirmed the deletions the mass-deletion brake stopped; the next run that
    // starts may carry them out, and uses the permission up.
    void allowMassDeletionsInNextRun();

    // Whether a run is admitted and not finished. Any thread.
    bool isSyncing() const;

    // Any thread, when the application quits: the run in progress stops at its next safe point
    // (transfers in flight end early, the journal keeps what finished, the drive stays the run's until
    // it ends), a pending re-run is dropped, and no run is admitted any more.
    void stopRunning();

private:
    struct Run;
    void admitWithCurrentValues(Completion completion);
    // Admission: true when this call may run; otherwise the request is folded into a re-run.
    bool admit();
    bool guardsPass(const std::optional<AppGroupConfig>& config, const std::optional<Uuid>& accountId,
                    const std::optional<std::filesystem::path>& syncBase, const Completion& completion);
    void failGuard(const std::string& logLine, const std::string& statusMessage,
                   const std::string& completionMessage, const Completion& completion);
    void startBody(std::shared_ptr<Run> run);
    void finishRun();

    Environment environment_;
    mutable std::mutex lock_;
    bool isSyncing_ = false;
    bool syncAgainRequested_ = false;
    bool massDeletionsAllowed_ = false;
    bool stopped_ = false;
    // The run in progress's, cancelled by stopRunning.
    std::shared_ptr<CancellationToken> runCancellation_;
    std::thread body_;
};

} // namespace tarnwick
