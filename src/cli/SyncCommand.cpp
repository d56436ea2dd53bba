/*
 * Registers sync, which runs one sync of the account in use. When another instance is running,
 * that instance is asked to sync instead. Otherwise this process mounts the drive, optionally
 * allows mass deletions and runs the engine through SyncRunControl. Meanwhile TerminalProgress
 * redraws one line from the status model's notifications. Afterwards the result line and per-file
 * failures are printed, and a message from the run or a status other than ok ends the command with
 * an Error.
 */
#include "cli/SyncCommand.h"

#include "app/InstanceRequests.h"
#include "app/MenuBarStatusManager.h"
#include "cli/CliServices.h"
#include "cli/DaemonCommands.h"
#include "cli/DriveCommands.h"
#include "cli/MainQueueWait.h"
#include "platform/Error.h"
#include "platform/LogText.h"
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
        // The lambda captures this, which is why copying is deleted and the destructor removes the
        // observer before the object goes away.
        token_ = model_.addObserver([this](MenuBarStatusProperty property) {
            if (property == MenuBarStatusProperty::syncRunFileProgress ||
                property == MenuBarStatusProperty::syncRunListingFilesFound)
                show(model_.syncRunProgressDisplayLine());
        });
    }
    ~TerminalProgress() {
        // A zero token means no observer was added (no terminal), so there is nothing to remove or
        // erase.
        if (token_ == 0)
            return;
        model_.removeObserver(token_);
        // "\r\033[K" moves to the line start and clears it, so the output printed next starts on a
        // clean line.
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

// Runs one sync and waits until it has finished completely, re-run requests included.
std::optional<std::string> runOneSync(SyncRunControl& control, const MenuBarStatusManager& model) {
    // The outer optional records that the callback has run; the inner one holds its failure
    // message, if any.
    std::optional<std::optional<std::string>> message;
    control.run([&](std::optional<std::string> text) { message = std::move(text); });
    // The callback alone does not end the wait. The run counts as finished only once the control
    // has stopped syncing and the model shows no active run, so requested re-runs finish too.
    runMainQueueUntil(
        [&] { return message.has_value() && !control.isSyncing() && !model.isSyncRunActive(); });
    return *message;
}

void syncAccountInUse(bool allowDeletions) {
    // A running instance owns the drive: it syncs, so two engines never share it.
    if (syncThroughRunningInstance(allowDeletions))
        return;
    auto& services = applicationServices();
    mountDriveAndWait(services.volume());
    if (allowDeletions)
        services.runControl().allowMassDeletionsInNextRun();
    auto& model = services.statusModel();
    std::optional<std::string> message;
    {
        // Scoped so the progress line is erased before the result lines are written to standard
        // output.
        const TerminalProgress progress(model);
        message = runOneSync(services.runControl(), model);
    }
    if (!model.lastSyncResultLine().empty())
        std::cout << escapedForTerminal(model.lastSyncResultLine()) << "\n"
                  << failureLines(model.lastSyncFailures());
    // A run that reported no message still fails the command when the status is anything other
    // than ok.
    const bool runWorked = model.status() == MenuBarStatus::ok;
    if (message || !runWorked)
        throw Error(kAppErrorDomain, 1, message.value_or("The sync did not complete."));
}

} // namespace

void registerSyncCommand(CLI::App& app) {
    auto* sync =
        app.add_subcommand("sync", "Sync the drive of the account in use with its server once (mounts "
                                   "the drive when needed); exits with 1 when the run or any file failed");
    // Shared because CLI11 writes the flag during parsing, after this function has returned, and
    // the callback reads it.
    auto allowDeletions = std::make_shared<bool>(false);
    sync->add_flag("--allow-deletions", *allowDeletions,
                   "Carry out a run's deletions even when they are more than half of the synced files");
    sync->callback([allowDeletions] { syncAccountInUse(*allowDeletions); });
}

} // namespace tarnwick::cli
