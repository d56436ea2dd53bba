/*
 * Admits sync runs one at a time and starts each on a worker thread that runs `SyncRunBody`. A
 * mutex guards the running flag, a pending re-run request, the quit flag, a one-shot permission
 * for mass deletions and the running run's cancellation token. Requests go through the main queue,
 * wait for the environment to be ready, pass admission and the configuration checks, and then
 * start the body. The body's end calls the requester back and `finishRun`, which clears the
 * running state and may admit one more run, unless quitting.
 */
#include "sync/SyncRunControl.h"

#include "config/FPLog.h"
#include "platform/MainQueue.h"
#include "remote/RemoteClientFactory.h"
#include "remote/RemotePaths.h"
#include "sync/SyncResultLine.h"
#include "sync/SyncRunBody.h"

#include <utility>

namespace tarnwick {
namespace {

constexpr const char* kAlreadyRunning = "A sync is already running \u2014 yours will start when it finishes.";
constexpr const char* kQuitting = "Tarnwick is quitting; no sync starts any more.";

void post(MainQueue::Task task) {
    MainQueue::shared().post(std::move(task));
}

} // namespace

// Shared by the thread and its end callback, so the inputs that `SyncRunBody` references outlive
// the body.
struct SyncRunControl::Run {
    SyncEngine::SyncRunInputs inputs;
    Completion completion;
};

SyncRunControl::SyncRunControl(Environment environment) : environment_(std::move(environment)) {}

// Joins the last body's thread, which may still be returning after its end was posted.
SyncRunControl::~SyncRunControl() {
    if (body_.joinable())
        body_.join();
}

bool SyncRunControl::isSyncing() const {
    std::lock_guard guard(lock_);
    return isSyncing_;
}

// The completion is posted again, so it runs in a later main-queue task. A null completion is
// skipped.
void SyncRunControl::run(Completion completion) {
    post([this, completion = std::move(completion)] {
        admitWithCurrentValues([completion](std::optional<std::string> message) {
            post([completion, message] {
                if (completion)
                    completion(message);
            });
        });
    });
}

// The account, its configuration and its drive are read together, once the environment is ready.
void SyncRunControl::admitWithCurrentValues(Completion completion) {
    // Configuration, account and drive are read only when the admission runs, so they are current
    // once the environment is ready.
    auto admit = [this, completion = std::move(completion)] {
        runWithConfig(environment_.currentConfig(), environment_.currentAccountId(), environment_.driveRoot(),
                      completion);
    };
    if (environment_.whenReady)
        environment_.whenReady(std::move(admit));
    else
        admit();
}

void SyncRunControl::allowMassDeletionsInNextRun() {
    std::lock_guard guard(lock_);
    massDeletionsAllowed_ = true;
}

// When not syncing, this only posts a run. Two triggers before either is admitted both post; the
// second is refused in `admit` and becomes a re-run request.
void SyncRunControl::triggerSync() {
    {
        std::lock_guard guard(lock_);
        if (isSyncing_) {
            syncAgainRequested_ = true;
        } else {
            post([this] { run([](std::optional<std::string>) {}); });
            return;
        }
    }
    FPLog::write("[Sync] sync running, will re-run after current sync finishes");
}

// A refusal records a re-run request, so the refused caller's sync still happens after the current
// run.
bool SyncRunControl::admit() {
    std::lock_guard guard(lock_);
    if (isSyncing_) {
        syncAgainRequested_ = true;
        return false;
    }
    isSyncing_ = true;
    return true;
}

// `stopped_` is never reset here. Any pending re-run is dropped, and the running run's token is
// cancelled.
void SyncRunControl::stopRunning() {
    std::lock_guard guard(lock_);
    stopped_ = true;
    syncAgainRequested_ = false;
    if (runCancellation_) {
        FPLog::write("[Sync] stopping the running sync (Tarnwick is quitting)");
        runCancellation_->cancel();
    }
}

void SyncRunControl::runWithConfig(std::optional<AppGroupConfig> config, std::optional<Uuid> accountId,
                                   std::optional<std::filesystem::path> syncBase, Completion completion) {
    FPLog::write("[Sync] run() called");
    // Checked before `admit`, so a quitting control never marks itself as syncing.
    if (std::lock_guard guard(lock_); stopped_) {
        FPLog::write("[Sync] not started: Tarnwick is quitting");
        post([completion] { completion(kQuitting); });
        return;
    }
    if (!admit()) {
        FPLog::write("[Sync] sync already running, will re-run after it finishes");
        post([completion] { completion(kAlreadyRunning); });
        return;
    }
    // A failing check clears the running flag in `failGuard`, so the next request can be admitted.
    if (!guardsPass(config, accountId, syncBase, completion))
        return;
    FPLog::write("[Sync] start account=" + accountId->text() +
                 " protocol=" + std::string(rawValue(config->protocolType)) + " host=" + config->host +
                 " rootPath=\"" + config->rootPath + "\"");
    auto run = std::make_shared<Run>();
    run->inputs.config = *config;
    run->inputs.accountId = *accountId;
    run->inputs.syncBase = *syncBase;
    run->inputs.normalizedRoot = normalizedRemoteRoot(config->rootPath);
    run->inputs.remotePathPrefix = SyncEngine::runRemotePathPrefix(run->inputs.normalizedRoot);
    run->completion = std::move(completion);
    {
        std::lock_guard guard(lock_);
        // The permission is consumed by this run, whether or not a brake stops it.
        run->inputs.massDeletionsAllowed = std::exchange(massDeletionsAllowed_, false);
        auto cancellation = std::make_shared<CancellationToken>();
        // A stop that arrives after the first check still cancels this run at its first
        // cancellation check.
        if (stopped_)
            cancellation->cancel();
        runCancellation_ = cancellation;
        run->inputs.cancellation = std::move(cancellation);
    }
    FPLog::write("[Sync] starting Task (connect + list + diff) ...");
    // Marked active before the thread starts, so the body's listing-progress reset sees an active
    // run.
    environment_.statusModel->setSyncRunActive(true);
    startBody(std::move(run));
}

// The checks of the table in their order; the first that fails ends the call with its messages.
bool SyncRunControl::guardsPass(const std::optional<AppGroupConfig>& config,
                                const std::optional<Uuid>& accountId,
                                const std::optional<std::filesystem::path>& syncBase,
                                const Completion& completion) {
    if (!config) {
        failGuard("[Sync] skipped: no current config (no account or account not loaded)",
                  "No account configured.", "No account configured.", completion);
    } else if (!accountId) {
        failGuard("[Sync] skipped: no current account id", "No account selected.", "No account selected.",
                  completion);
    } else if (config->host.empty() || !loginNameKnown(*config)) {
        failGuard("[Sync] skipped: host or username empty", "Set Host and Username in Settings.",
                  "Set Host and Username in Settings.", completion);
    } else if (!config->connectionTestCompleted) {
        failGuard("[Sync] skipped: connection test not completed for this account",
                  "Run connection test in Settings first.", "Run connection test in Settings first.",
                  completion);
    } else if (!syncBase) {
        failGuard("[Sync] skipped: volume not mounted (drive not ready yet or mount failed)",
                  "Drive not mounted.", "Drive not mounted. Quit and reopen the app, or check Settings.",
                  completion);
    } else {
        return true;
    }
    return false;
}

// The running flag is cleared before the model and completion are touched, so a request they
// trigger can be admitted.
void SyncRunControl::failGuard(const std::string& logLine, const std::string& statusMessage,
                               const std::string& completionMessage, const Completion& completion) {
    {
        std::lock_guard guard(lock_);
        isSyncing_ = false;
    }
    FPLog::write(logLine);
    auto& model = *environment_.statusModel;
    model.setStatus(SyncRunStatus::error);
    model.assignLastSyncErrorMessage(statusMessage);
    model.notifyStatusChange();
    completion(completionMessage);
}

void SyncRunControl::startBody(std::shared_ptr<Run> run) {
    // The previous body has posted its end and is about to return; a run is admitted only after that.
    if (body_.joinable())
        body_.join();
    body_ = std::thread([this, run = std::move(run)] {
        SyncEngine::SyncRunBody body(run->inputs, environment_);
        body.execute([this, run](const SyncEngine::SyncRunEnd& end) {
            // On the main thread, after the end's status-model updates.
            run->completion(end.message);
            finishRun();
        });
    });
}

void SyncRunControl::finishRun() {
    bool again = false;
    {
        std::lock_guard guard(lock_);
        isSyncing_ = false;
        runCancellation_.reset();
        // A re-run happens only when it was requested and the control is not quitting.
        again = std::exchange(syncAgainRequested_, false) && !stopped_;
    }
    // The inactive flag is posted before any re-admission, so the model shows the end before a new
    // run sets it active again.
    post([this] { environment_.statusModel->setSyncRunActive(false); });
    if (again)
        post([this] { admitWithCurrentValues([](std::optional<std::string>) {}); });
}

} // namespace tarnwick
