/*
 * Runs the application's life on the main thread: the constructor builds the services and starts
 * watching the cloud store, applicationDidFinishLaunching mounts the drive and wires the timer,
 * notifications and status callbacks, and applicationWillTerminate stops them and unmounts.
 * Callbacks that can outlive the object are wrapped by whileAlive or hold alive_ weakly; the
 * destructor sets that shared flag to false, so late queue work does nothing. Window opening goes
 * through notifications: OpenWindow opens the window and posts BringWindowToFront, which raises it
 * again after short delays. Pending flags in the user defaults let the launch check open windows
 * too.
 */
#include "app/TarnwickApp.h"

#include "app/AppNotifications.h"
#include "app/SyncIntervalOption.h"
#include "app/UpdateChecking.h"
#include "config/FPLog.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "remote/RemoteClientFactory.h"
#include "sync/SyncEngine.h"

#include <algorithm>
#include <cctype>

namespace tarnwick {
namespace {

constexpr const char* kResetLogOnStartKey = "Tarnwick.resetLogOnStart";
constexpr const char* kSyncPausedKey = "Tarnwick.syncPaused";
constexpr const char* kOpenSettingsPendingKey = "Tarnwick.OpenSettingsPending";
constexpr const char* kOpenHelpPendingKey = "Tarnwick.OpenHelpPending";
constexpr std::chrono::milliseconds kLaunchWindowCheckDelay{500};

// The window may not exist yet at the first attempt.
constexpr std::chrono::milliseconds kBringToFrontDelays[] = {std::chrono::milliseconds(350),
                                                             std::chrono::milliseconds(700)};

// Reads and clears the flag together, so a pending request is acted on only by the first caller
// that sees it set.
bool consumePending(const char* key) {
    auto& defaults = UserDefaults::standard();
    const bool pending = defaults.boolForKey(key);
    if (pending)
        defaults.setBool(key, false);
    return pending;
}

// Casts through unsigned char because std::tolower requires values representable as unsigned char.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The scheme and host of an absolute address; the host is empty when there is none.
std::optional<std::pair<std::string, std::string>> schemeAndHost(const std::string& url) {
    const auto colon = url.find(':');
    // A colon at position 0 would give an empty scheme, so there is no address.
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    const auto scheme = url.substr(0, colon);
    // The scheme must start with a letter and hold only letters, digits, plus, minus and dot.
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
        !std::all_of(scheme.begin(), scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    std::string host;
    // Only an authority after "//" carries a host; "tarnwick:settings" gives an empty host.
    if (url.compare(colon + 1, 2, "//") == 0) {
        const auto start = colon + 3;
        auto authority = url.substr(start, url.find_first_of("/?#", start) - start);
        if (const auto at = authority.rfind('@'); at != std::string::npos)
            authority.erase(0, at + 1);
        host = authority.substr(0, authority.find(':'));
    }
    return std::pair(lowercased(scheme), lowercased(host));
}

} // namespace

bool consumeOpenSettingsPending() {
    return consumePending(kOpenSettingsPendingKey);
}

bool consumeOpenHelpPending() {
    return consumePending(kOpenHelpPendingKey);
}

std::optional<std::string> windowForURL(const std::string& url) {
    const auto parts = schemeAndHost(url);
    // The scheme is compared after lowercasing, so "TARNWICK:" matches as well.
    if (!parts || parts->first != "tarnwick")
        return std::nullopt;
    const auto& host = parts->second;
    if (host.empty() || host == kSettingsWindowId)
        return kSettingsWindowId;
    if (host == kHelpWindowId)
        return kHelpWindowId;
    return std::nullopt;
}

TarnwickApp::TarnwickApp(ApplicationFrontEnd& frontEnd) : TarnwickApp(frontEnd, Options{}) {}

TarnwickApp::TarnwickApp(ApplicationFrontEnd& frontEnd, Options options)
    : frontEnd_(frontEnd), options_(std::move(options)) {
    FPLog::write("[App] launched (Tarnwick = sync drive in file manager sidebar under Locations)");
    services_ = std::make_unique<ApplicationServices>(options_.addons);
    services_->settings().loadAndSyncFromiCloudIfNeeded();
    // A failure to watch the store is logged and start-up continues without following changes from
    // other computers.
    try {
        services_->settings().iCloud().startWatching();
    } catch (const Error& error) {
        FPLog::write("[App] cloud store not watched: " + error.message());
    }
    // On each remount the drive watcher follows the new folder, or stops when the mount produced
    // none.
    services_->setOnRemount([this](const DriveMountResult& result) {
        if (result.folder)
            services_->driveWatcher().start(*result.folder);
        else
            services_->driveWatcher().stop();
    });
}

// Clears alive_ first so any queued whileAlive work and the mount completion see false, then
// removes the notification subscriptions, the callbacks installed at launch and the timer.
TarnwickApp::~TarnwickApp() {
    *alive_ = false;
    for (const auto& unsubscribe : unsubscribers_)
        unsubscribe();
    MenuBarStatusManager::setOnStatusChange(nullptr);
    if (auto* updates = services_->updateChecker())
        updates->setOnMenuStateDidChange(nullptr);
    syncTimer_.reset();
}

std::function<void()> TarnwickApp::whileAlive(std::function<void()> action) const {
    // Holds alive_ weakly and checks its value, so the action runs only while the application
    // exists and its destructor has not started.
    return [alive = std::weak_ptr(alive_), action = std::move(action)] {
        const auto held = alive.lock();
        if (held && *held)
            action();
    };
}

void TarnwickApp::applicationDidFinishLaunching() {
    if (UserDefaults::standard().boolForKey(kResetLogOnStartKey))
        FPLog::clear();
    // The mount completes later; the weak flag keeps the completion from calling into a destroyed
    // application.
    services_->volume().mount([this, alive = std::weak_ptr(alive_)](const DriveMountResult& result) {
        const auto held = alive.lock();
        if (held && *held)
            mountCompleted(result);
    });
    // The status is set from the account before the status item is created, so the item's first
    // look matches it.
    updateMenuBarStatus();
    frontEnd_.setupStatusItem();
    if (auto* updates = services_->updateChecker()) {
        updates->setOnMenuStateDidChange(whileAlive([this] { frontEnd_.refreshStatusMenu(); }));
        updates->start();
    }
    MenuBarStatusManager::setOnStatusChange(whileAlive([this] {
        frontEnd_.refreshStatusItemIcon();
        frontEnd_.refreshStatusMenu();
    }));
    // Ticks read the pause switch when they fire, so restoring it at the end of this method still
    // governs every automatic sync.
    startSyncSchedule();

    // The handlers capture this directly; each token gets an unsubscribe closure that the
    // destructor runs.
    const int openToken = AppNotifications::openWindow().subscribe(
        [this](const OpenWindow& note) { openWindowRequested(note.id); });
    const int frontToken = AppNotifications::bringWindowToFront().subscribe(
        [this](const BringWindowToFront& note) { scheduleBringWindowToFront(note.id); });
    unsubscribers_.push_back([openToken] { AppNotifications::openWindow().unsubscribe(openToken); });
    unsubscribers_.push_back(
        [frontToken] { AppNotifications::bringWindowToFront().unsubscribe(frontToken); });

    // Wrapped in whileAlive because the application may be gone when the delayed check runs.
    MainQueue::shared().postAfter(kLaunchWindowCheckDelay, whileAlive([this] { launchWindowCheck(); }));

    // An interval change and a finished user-initiated sync both restart the timer, so the next
    // automatic sync is a full interval away.
    const int intervalToken = AppNotifications::syncIntervalDidChange().subscribe(
        [this](SyncIntervalDidChange) { restartSyncSchedule(); });
    const int userSyncToken = SyncEngine::userInitiatedSyncFinished().subscribe(
        [this](UserInitiatedSyncFinished) { restartSyncSchedule(); });
    unsubscribers_.push_back(
        [intervalToken] { AppNotifications::syncIntervalDidChange().unsubscribe(intervalToken); });
    unsubscribers_.push_back(
        [userSyncToken] { SyncEngine::userInitiatedSyncFinished().unsubscribe(userSyncToken); });

    // Restores the pause switch saved under kSyncPausedKey.
    services_->statusModel().assignSyncPaused(UserDefaults::standard().boolForKey(kSyncPausedKey));
}

void TarnwickApp::mountCompleted(const DriveMountResult& result) {
    // A failed mount is only logged; the options' callback runs in both cases, after the
    // application's own steps.
    if (!result.folder) {
        systemLog("[Tarnwick] Sync volume mount failed");
    } else {
        services_->driveWatcher().start(*result.folder);
        // The first sync runs whether or not automatic syncs are paused.
        syncNow(services_->runControl(), false, nullptr);
    }
    if (options_.mountCompleted)
        options_.mountCompleted(result);
}

void TarnwickApp::updateMenuBarStatus() {
    const auto account = services_->accounts().currentAccount();
    // Usable needs an account with a non-empty host and a login name that loginNameKnown accepts.
    const bool usable = account && !account->config.host.empty() && loginNameKnown(account->config);
    services_->statusModel().setStatus(usable ? MenuBarStatus::ok : MenuBarStatus::error);
}

void TarnwickApp::startSyncSchedule() {
    // The interval is read from the user defaults on every start, which is how restartSyncSchedule
    // picks up a new choice.
    syncTimer_ =
        options_.makeTimer(seconds(SyncIntervalOptions::current()), whileAlive([this] { timerFired(); }));
    // Publishes the first due time at once, so the menu can show it before the first tick.
    updateNextSyncFireDate();
}

void TarnwickApp::timerFired() {
    // A paused tick skips the sync, but the timer keeps running and the next date is still
    // published.
    if (!services_->statusModel().syncPaused())
        syncNow(services_->runControl(), false, nullptr);
    // With the main-queue timer, which reschedules before ticking, this reports the following due
    // time.
    updateNextSyncFireDate();
}

void TarnwickApp::updateNextSyncFireDate() {
    services_->statusModel().assignNextSyncFireDate(syncTimer_ ? std::optional(syncTimer_->nextFireDate())
                                                               : std::nullopt);
}

void TarnwickApp::restartSyncSchedule() {
    // Destroying the old timer first means its pending tick can no longer fire beside the new
    // timer's.
    syncTimer_.reset();
    startSyncSchedule();
}

void TarnwickApp::toggleSyncPaused() {
    auto& model = services_->statusModel();
    model.setSyncPaused(!model.syncPaused());
    frontEnd_.refreshStatusMenu();
}

void TarnwickApp::syncNowFromUser(SyncRunControl::Completion completion) {
    // true marks the run as user-initiated.
    syncNow(services_->runControl(), true, std::move(completion));
}

void TarnwickApp::launchWindowCheck() {
    // Settings wins over help, and settings also opens when there are no accounts. Each consume
    // clears only its own flag, so a help flag set together with settings stays set for a later
    // check.
    if (consumeOpenSettingsPending())
        postOpenWindow(kSettingsWindowId);
    else if (consumeOpenHelpPending())
        postOpenWindow(kHelpWindowId);
    else if (services_->accounts().accounts().empty())
        postOpenWindow(kSettingsWindowId);
}

void TarnwickApp::openURLs(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        const auto window = windowForURL(url);
        if (!window)
            continue;
        // The pending flag is set before posting, so the launch window check can still open the
        // window when no handler receives the notification.
        UserDefaults::standard().setBool(
            *window == kHelpWindowId ? kOpenHelpPendingKey : kOpenSettingsPendingKey, true);
        postOpenWindow(*window);
    }
}

void TarnwickApp::postOpenWindow(const std::string& windowId) {
    AppNotifications::openWindow().notify({windowId});
}

void TarnwickApp::openWindowRequested(const std::string& windowId) {
    // Empty identifiers are ignored.
    if (windowId.empty())
        return;
    frontEnd_.openWindow(windowId);
    // Raising goes through a notification so it reaches scheduleBringWindowToFront's delayed
    // attempts.
    AppNotifications::bringWindowToFront().notify({windowId});
}

void TarnwickApp::scheduleBringWindowToFront(const std::string& windowId) {
    // The front end raises by title, computed once and captured; each delay in kBringToFrontDelays
    // posts one attempt, at 350 and 700 ms.
    const auto title = windowTitle(windowId);
    for (const auto delay : kBringToFrontDelays)
        MainQueue::shared().postAfter(delay,
                                      whileAlive([this, title] { frontEnd_.bringWindowToFront(title); }));
}

void TarnwickApp::applicationWillTerminate(std::function<void()> unmounted) {
    // The unmount waits for the run, which now ends at its next safe point instead of its last file.
    services_->runControl().stopRunning();
    // The timer is destroyed before the fire date is cleared, so no tick can publish a new date
    // afterwards.
    syncTimer_.reset();
    if (auto* updates = services_->updateChecker())
        updates->stop();
    services_->statusModel().assignNextSyncFireDate(std::nullopt);
    services_->driveWatcher().stop();
    // Unmounting comes last, after the watcher stops, and the completion is passed to the volume
    // to run once the drive is detached.
    services_->volume().unmount(std::move(unmounted));
}

} // namespace tarnwick
