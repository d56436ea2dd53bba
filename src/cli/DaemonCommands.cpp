/*
 * Runs the headless daemon and the commands that talk to a running instance. runDaemon claims the
 * per-user instance lock and builds TarnwickApp with a front end that prints instead of drawing.
 * It then spins the main queue until a shutdown signal arrives, stops new runs, waits for sync to
 * go idle and unmounts. status and syncThroughRunningInstance send JSON requests to the lock
 * holder; an "error" reply becomes an Error and no reply means nothing runs.
 */
#include "cli/DaemonCommands.h"

#include "app/AppUpdateController.h"
#include "app/InstanceRequests.h"
#include "app/TarnwickApp.h"
#include "cli/MainQueueWait.h"
#include "platform/Error.h"
#include "platform/EventLoop.h"
#include "platform/LogText.h"
#include "platform/ShutdownSignals.h"
#include "platform/SingleInstance.h"

#include <iostream>
#include <thread>

namespace tarnwick::cli {
namespace {

using namespace std::chrono_literals;

// The daemon's face: its result lines on standard output, nothing to draw and no windows. An update on
// offer is told once, as the tray menu would show it.
class DaemonFrontEnd final : public ApplicationFrontEnd {
public:
    explicit DaemonFrontEnd(const UpdateMenuItemSource& updates) : updates_(updates) {}
    void setupStatusItem() override {}
    void refreshStatusItemIcon() override {}
    void refreshStatusMenu() override {
        // An offer is printed only when its title differs from the last one told; nullopt is
        // recorded too, so an offer that vanishes and later returns is printed again.
        const auto offer = updates_.offersUpdate() ? std::optional(updates_.menuTitle()) : std::nullopt;
        if (offer && offer != toldOffer_)
            std::cout << *offer << std::endl;
        toldOffer_ = offer;
    }
    void openWindow(const std::string& windowId) override {
        std::cerr << "tarnwick-cli: no window \"" << windowId << "\" without a display.\n";
    }
    void bringWindowToFront(const std::string&) override {}

private:
    const UpdateMenuItemSource& updates_;
    std::optional<std::string> toldOffer_;
};

// Idle needs both the run controller and the status model to report no run.
bool syncIdle(ApplicationServices& services) {
    return !services.runControl().isSyncing() && !services.statusModel().isSyncRunActive();
}

// Waits until no run is active and none is about to start from a re-run request.
void waitForSyncIdle(ApplicationServices& services) {
    // After the first idle moment a marker is posted and the queue runs until it executes, so work
    // queued before it, such as a pending re-run, can start a run; if one started, the loop waits
    // again.
    for (;;) {
        runMainQueueUntil([&] { return syncIdle(services); });
        bool drained = false;
        MainQueue::shared().post([&] { drained = true; });
        runMainQueueUntil([&] { return drained; });
        if (syncIdle(services))
            return;
    }
}

void runDaemon() {
    // Set by the signal handler; the message prints only on the first signal.
    bool stopRequested = false;
    const ShutdownSignals signals([&stopRequested] {
        if (!stopRequested)
            std::cerr << "Stopping: ending the running sync at its next safe point, then unmounting the "
                         "drive.\n";
        stopRequested = true;
    });
    // No browser to open a download in: the daemon only tells of an update.
    AppUpdateController updates({MainQueue::shared(), UserDefaults::standard(), nullptr});
    DaemonFrontEnd frontEnd(updates);
    std::unique_ptr<TarnwickApp> app;
    std::unique_ptr<InstanceRequests> requests;
    // requests stays null until the app exists, so clients asking during startup get a "Starting."
    // error instead of reaching a half-built app.
    auto instance = InstanceServer::claim([&requests](const nlohmann::json& request) {
        return requests ? requests->answer(request) : nlohmann::json{{"error", "Starting."}};
    });
    // A null server means another process already holds this user's instance lock.
    if (!instance)
        throw Error(kAppErrorDomain, 1,
                    "Tarnwick is already running for this user; \"tarnwick-cli status\" shows what it does.");

    TarnwickApp::Options options;
    options.addons.updateChecker = &updates;
    options.mountCompleted = [](const DriveMountResult& result) {
        if (result.folder)
            std::cout << "Drive mounted at " << result.folder->string() << std::endl;
        else
            std::cerr << "tarnwick-cli: the drive was not mounted: " << result.failureMessage << std::endl;
    };
    app = std::make_unique<TarnwickApp>(frontEnd, std::move(options));
    // Built after the app because it answers from it; the claim lambda sees it through the
    // captured reference.
    requests = std::make_unique<InstanceRequests>(*app);
    auto& services = app->services();
    // Result lines as they come; a message only when it differs from the last, so a run refused every
    // minute for the same reason says so once.
    std::optional<std::string> lastMessage;
    // The token is kept so the observer can be removed before the app is destroyed.
    const auto resultLines =
        services.statusModel().addObserver([&services, &lastMessage](MenuBarStatusProperty property) {
            const auto& model = services.statusModel();
            if (property == MenuBarStatusProperty::lastSyncResultLine)
                std::cout << escapedForTerminal(model.lastSyncResultLine()) << "\n"
                          << failureLines(model.lastSyncFailures()) << std::flush;
            if (property == MenuBarStatusProperty::lastSyncErrorMessage && model.lastSyncErrorMessage() &&
                model.lastSyncErrorMessage() != lastMessage)
                std::cerr << "tarnwick-cli: " << escapedForTerminal(*model.lastSyncErrorMessage())
                          << std::endl;
            // Recorded even when the message clears, so the same message after a clean run prints
            // again.
            if (property == MenuBarStatusProperty::lastSyncErrorMessage)
                lastMessage = model.lastSyncErrorMessage();
        });
    app->applicationDidFinishLaunching();
    // All app work runs on this queue until the signal handler sets stopRequested.
    runMainQueueUntil([&] { return stopRequested; });

    // No new early syncs while the running one ends early; then the timer, and the drive.
    services.driveWatcher().stop();
    services.runControl().stopRunning();
    // Unmounting waits for idle so that the drive is not detached under a run that is still
    // finishing.
    waitForSyncIdle(services);
    bool unmounted = false;
    app->applicationWillTerminate([&] { unmounted = true; });
    runMainQueueUntil([&] { return unmounted; });
    services.statusModel().removeObserver(resultLines);
    std::cout << "Drive unmounted." << std::endl;
    // The instance server goes first, so no request reaches requests or app while they are
    // destroyed; requests goes before the app it refers to.
    instance.reset();
    requests.reset();
    app.reset();
}

// Returns nullopt when no instance answers; a reply carrying "error" is thrown as an Error with
// that text.
std::optional<nlohmann::json> askOrExplain(const nlohmann::json& request) {
    auto reply = askRunningInstance(request);
    if (reply && reply->contains("error"))
        throw Error(kAppErrorDomain, 1, reply->value("error", ""));
    return reply;
}

void printStatus() {
    if (const auto snapshot = askOrExplain({{"command", "status"}})) {
        std::cout << statusText(*snapshot);
        return;
    }
    std::cout << "Tarnwick is not running.\n";
}

} // namespace

bool syncThroughRunningInstance(bool allowDeletions) {
    const auto started = askOrExplain({{"command", "sync"}, {"allowDeletions", allowDeletions}});
    if (!started)
        return false;
    // The instance counts finished user syncs, and this request is done once that count reaches
    // its ticket: ticket 7 keeps polling at 6 and ends at 7. A missing ticket reads as 0, which
    // the first status already meets.
    const auto ticket = started->value("ticket", std::int64_t{0});
    for (;;) {
        const auto status = askOrExplain({{"command", "status"}});
        if (!status)
            throw Error(kAppErrorDomain, 1, "The running Tarnwick ended before the sync finished.");
        if (status->value("userSyncsFinished", std::int64_t{0}) >= ticket) {
            if (!status->value("lastResultLine", "").empty())
                std::cout << escapedForTerminal(status->value("lastResultLine", "")) << "\n";
            for (const auto& failure : status->value("failures", nlohmann::json::array()))
                std::cout << "  " << escapedForLog(failure.value("path", "")) << ": "
                          << escapedForLog(failure.value("reason", "")) << "\n";
            // The result and failures are printed before the failure message is thrown, so the
            // user sees both.
            if (status->contains("lastUserSyncMessage"))
                throw Error(kAppErrorDomain, 1, status->value("lastUserSyncMessage", ""));
            return true;
        }
        std::this_thread::sleep_for(300ms);
    }
}

void registerDaemonCommands(CLI::App& app) {
    app.add_subcommand("daemon", "Run without a display: mount the drive, sync on the timer and after "
                                 "changes, print each result; SIGTERM or Ctrl-C stops it and unmounts")
        ->callback(runDaemon);
    app.add_subcommand("status", "Show what the running Tarnwick is doing")->callback(printStatus);
}

} // namespace tarnwick::cli
