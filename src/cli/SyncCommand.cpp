#include "cli/SyncCommand.h"

#include "app/MenuBarStatusManager.h"
#include "app/SyncEngineSetup.h"
#include "cli/MainQueueWait.h"
#include "drive/SyncVolumeManager.h"
#include "platform/Error.h"
#include "sync/SyncEngine.h"

#include <iostream>
#include <memory>
#include <unistd.h>

namespace tarnwick::cli {
namespace {

// Keeps one line on the terminal up to date with the run's progress: the listing count, then the
// files done of the total. Prints nothing when standard error is not a terminal.
class TerminalProgress {
public:
    explicit TerminalProgress(MenuBarStatusManager& model) : model_(model) {
        if (::isatty(STDERR_FILENO) != 1)
            return;
        token_ = model_.addObserver([this](MenuBarStatusProperty property) {
            if (property == MenuBarStatusProperty::syncRunFileProgress ||
                property == MenuBarStatusProperty::syncRunListingFilesFound)
                show(model_.syncRunProgressDisplayLine());
        });
    }
    ~TerminalProgress() {
        if (token_ == 0)
            return;
        model_.removeObserver(token_);
        if (shown_)
            std::cerr << "\r\033[K" << std::flush;
    }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

private:
    void show(const std::string& line) {
        std::cerr << "\r\033[K" << line << std::flush;
        shown_ = true;
    }

    MenuBarStatusManager& model_;
    MenuBarStatusManager::ObserverToken token_ = 0;
    bool shown_ = false;
};

void mountDriveIfNeeded() {
    if (SyncVolumeManager::shared().currentSyncFolderURL())
        return;
    std::optional<DriveMountResult> result;
    SyncVolumeManager::shared().mount([&](const DriveMountResult& outcome) { result = outcome; });
    runMainQueueUntil([&] { return result.has_value(); });
    if (!result->folder)
        throw Error(kAppErrorDomain, 1, result->failureMessage);
}

// Runs one sync and waits until it has finished completely, re-run requests included.
std::optional<std::string> runOneSync(const MenuBarStatusManager& model) {
    std::optional<std::optional<std::string>> message;
    SyncEngine::run([&](std::optional<std::string> text) { message = std::move(text); });
    runMainQueueUntil(
        [&] { return message.has_value() && !SyncEngine::shared().isSyncing() && !model.isSyncRunActive(); });
    return *message;
}

void syncAccountInUse(bool allowDeletions) {
    installSyncEngine();
    mountDriveIfNeeded();
    if (allowDeletions)
        SyncEngine::shared().allowMassDeletionsInNextRun();
    auto& model = MenuBarStatusManager::shared();
    std::optional<std::string> message;
    {
        const TerminalProgress progress(model);
        message = runOneSync(model);
    }
    if (!model.lastSyncResultLine().empty())
        std::cout << model.lastSyncResultLine() << "\n";
    const bool runWorked = model.status() == MenuBarStatus::ok;
    if (message || !runWorked)
        throw Error(kAppErrorDomain, 1, message.value_or("The sync did not complete."));
}

} // namespace

void registerSyncCommand(CLI::App& app) {
    auto* sync =
        app.add_subcommand("sync", "Sync the drive of the account in use with its server once (mounts "
                                   "the drive when needed); exits with 1 when the run or any file failed");
    auto allowDeletions = std::make_shared<bool>(false);
    sync->add_flag("--allow-deletions", *allowDeletions,
                   "Carry out a run's deletions even when they are more than half of the synced files");
    sync->callback([allowDeletions] { syncAccountInUse(*allowDeletions); });
}

} // namespace tarnwick::cli
