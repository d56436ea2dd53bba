#pragma once

#include "app/ApplicationFrontEnd.h"
#include "app/ApplicationServices.h"
#include "app/SyncTimer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The application's life: start-up, the repeating sync timer with its pause switch, the windows the
// launch and "tarnwick://" addresses open, and the orderly shutdown. The tray program and the daemon
// each create one with their front end; everything here runs on the main thread.
class TarnwickApp {
public:
    struct Options {
        ApplicationServices::Addons addons;
        RepeatingTimerFactory makeTimer = makeMainQueueTimer;
        // Told how the launch's mount ended, after the application's own steps (a daemon prints it).
        std::function<void(const DriveMountResult&)> mountCompleted;
    };

    // Writes the launch line to the debug log, builds the services (which load the accounts),
    // reconciles the accounts with the cloud store and follows the store's folder for changes from
    // other computers. `frontEnd` must outlive the application.
    explicit TarnwickApp(ApplicationFrontEnd& frontEnd);
    TarnwickApp(ApplicationFrontEnd& frontEnd, Options options);
    // Stops observing; does not unmount (call applicationWillTerminate or quit first).
    ~TarnwickApp();
    TarnwickApp(const TarnwickApp&) = delete;
    TarnwickApp& operator=(const TarnwickApp&) = delete;

    ApplicationServices& services() noexcept { return *services_; }

    // The start-up sequence: mount (then watch and sync), status, status item, update checker, status
    // callback, sync timer, window notifications, the launch window check half a second later, the
    // interval and user-sync observers, and the pause switch from the user defaults.
    void applicationDidFinishLaunching();

    // `error` when there is no account in use or its host or user name is empty; otherwise `ok`.
    void updateMenuBarStatus();
    void startSyncSchedule();
    void updateNextSyncFireDate();
    // A full interval runs again from now: after an interval change and after a user-initiated sync.
    void restartSyncSchedule();
    // Flips the pause switch (stored in the user defaults) and refreshes the status menu.
    void toggleSyncPaused();
    // The menu's and the settings window's "Sync now": a user-initiated sync.
    void syncNowFromUser(SyncRunControl::Completion completion = nullptr);

    // Handles "tarnwick://settings" and "tarnwick://help" (any letter case; no host means settings):
    // sets the window's pending flag and posts "Tarnwick.OpenWindow". Other addresses are ignored.
    void openURLs(const std::vector<std::string>& urls);
    // Posts "Tarnwick.OpenWindow" for a window identifier (the menu's entries use this).
    static void postOpenWindow(const std::string& windowId);

    // Stops the running sync at its next safe point (and any later one), the sync timer and the update
    // checks, clears the next sync date, stops the watcher and unmounts; the completion runs once the
    // drive is detached.
    void applicationWillTerminate(std::function<void()> unmounted = nullptr);

private:
    void mountCompleted(const DriveMountResult& result);
    void timerFired();
    void launchWindowCheck();
    void scheduleBringWindowToFront(const std::string& windowId);
    void openWindowRequested(const std::string& windowId);
    std::function<void()> whileAlive(std::function<void()> action) const;

    ApplicationFrontEnd& frontEnd_;
    Options options_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<ApplicationServices> services_;
    std::unique_ptr<RepeatingTimer> syncTimer_;
    std::vector<std::function<void()>> unsubscribers_;
};

// The launch window check's flags: each reads its key, clears it when set, and returns what it read.
bool consumeOpenSettingsPending();
bool consumeOpenHelpPending();

// The window a "tarnwick" address opens ("settings" or "help"), none for any other address.
std::optional<std::string> windowForURL(const std::string& url);

} // namespace tarnwick
