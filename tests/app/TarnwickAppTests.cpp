// The application's life against real parts: a folder drive in an isolated home, the real run
// control and accounts store. Only the front end and the timer are the test's own, so it can see what
// the tray would be asked to do and fire the timer at will.
#include "app/AppNotifications.h"
#include "app/SyncIntervalOption.h"
#include "app/TarnwickApp.h"
#include "platform/EventLoop.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "sync/SyncEngine.h"

#include <fstream>
#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records each request the application makes of the tray and windows as a string, so tests can
// count calls such as "open help" or "front Help".
struct RecordingFrontEnd final : ApplicationFrontEnd {
    std::vector<std::string> calls;
    void setupStatusItem() override { calls.push_back("setupStatusItem"); }
    void refreshStatusItemIcon() override { calls.push_back("refreshStatusItemIcon"); }
    void refreshStatusMenu() override { calls.push_back("refreshStatusMenu"); }
    void openWindow(const std::string& id) override { calls.push_back("open " + id); }
    void bringWindowToFront(const std::string& title) override { calls.push_back("front " + title); }
    size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

// Timers the test fires itself; the application keeps only the newest.
struct ManualTimers {
    // A timer that only reports when it is due; it never fires by itself, so ticks happen only
    // when the test calls tick.
    struct Timer final : RepeatingTimer {
        Date nextFireDate() const override { return due; }
        Date due;
    };
    std::vector<std::chrono::seconds> intervals;
    std::function<void()> tick;

    // Each timer made logs its interval and replaces tick with its callback, so tick drives the
    // latest timer and the length of intervals counts restarts.
    RepeatingTimerFactory factory() {
        return [this](std::chrono::seconds interval, std::function<void()> onTick) {
            intervals.push_back(interval);
            tick = std::move(onTick);
            auto timer = std::make_unique<Timer>();
            timer->due = std::chrono::system_clock::now() + interval;
            return timer;
        };
    }
};

class TarnwickAppTest : public IsolatedHomeTest {
protected:
    // The main queue points at this loop before any app exists, since the app posts its work
    // there. Folder mode mounts a link in the isolated home, and debug logging is on because tests
    // read the log to see steps and sync requests.
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        MainQueue::install(&loop);
        defaults().setString("Tarnwick.driveMode", "folder");
        defaults().setBool("Tarnwick.debugLogging", true);
    }

    void TearDown() override {
        TearDownApp();
        IsolatedHomeTest::TearDown();
    }

    // Shutdown unmounts later, so the loop runs until the unmount callback fires, for at most 20
    // s, before the app is destroyed; runUntilIdle then drains what was left queued. Table tests
    // call this between rows, so it must leave the fixture ready for another launch.
    void TearDownApp() {
        if (app) {
            bool unmounted = false;
            app->applicationWillTerminate([&] { unmounted = true; });
            loop.runUntil([&] { return unmounted; }, 20s);
            app.reset();
        }
        loop.runUntilIdle();
    }

    static UserDefaults& defaults() { return UserDefaults::standard(); }

    // The front end is kept across launches in one test, so its calls add up unless cleared.
    void launch() {
        TarnwickApp::Options options;
        options.makeTimer = timers.factory();
        app = std::make_unique<TarnwickApp>(frontEnd, std::move(options));
        app->applicationDidFinishLaunching();
    }

    std::string debugLog() const {
        std::ifstream file(dataFolder() / "fp_debug.log");
        return {std::istreambuf_iterator<char>(file), {}};
    }

    // Runs the loop a while and counts the sync requests that reached the run control.
    size_t syncRequests(std::chrono::milliseconds settle = 300ms) {
        // The condition never holds, so the loop runs for the full settle time and posted syncs
        // can log before the log is read.
        loop.runUntil([] { return false; }, settle);
        size_t count = 0;
        const auto log = debugLog();
        for (auto at = log.find("[Sync] run() called"); at != std::string::npos;
             at = log.find("[Sync] run() called", at + 1))
            ++count;
        return count;
    }

    // Mounting counts as done once the drive watcher has a sync root path; false means that did
    // not happen within 20 s.
    bool waitForMount() {
        return loop.runUntil([&] { return app->services().driveWatcher().syncRootPath().has_value(); }, 20s);
    }

    EventLoop loop;
    RecordingFrontEnd frontEnd;
    ManualTimers timers;
    std::unique_ptr<TarnwickApp> app;
};

// A stored pause is read at launch but does not stop the sync after mounting. The log must show
// launch, default account creation, mount, watcher start and the first run in that order.
TEST_F(TarnwickAppTest, StartUpRunsItsStepsInOrder) {
    defaults().setBool("Tarnwick.syncPaused", true);
    launch();
    // Synchronous steps: status item, schedule, pause switch.
    EXPECT_EQ(frontEnd.count("setupStatusItem"), 1u);
    EXPECT_EQ(timers.intervals, std::vector{60s});
    EXPECT_TRUE(app->services().statusModel().nextSyncFireDate().has_value());
    EXPECT_TRUE(app->services().statusModel().syncPaused());
    EXPECT_EQ(app->services().statusModel().status(), MenuBarStatus::error) << "the new account has no host";

    ASSERT_TRUE(waitForMount());
    EXPECT_EQ(syncRequests(), 1u) << "the sync after mounting runs even while paused";
    const auto log = debugLog();
    const std::vector<std::string> steps = {"[App] launched", "[AccountManager] Created default account",
                                            "[SyncVolume] mounting", "[DriveWatcher] started watching",
                                            "[Sync] run() called"};
    // Each step must be found at or after the position of the step before it.
    size_t previous = 0;
    for (const auto& step : steps) {
        const auto at = log.find(step);
        ASSERT_NE(at, std::string::npos) << step << "\n" << log;
        EXPECT_GE(at, previous) << step << " is out of order:\n" << log;
        previous = at;
    }
    EXPECT_GE(frontEnd.count("refreshStatusItemIcon"), 1u) << "the failed first sync redraws the status item";
}

// Stored 300 and 900 are used as they are, while a missing key, 120 and 0 all give 60 s.
TEST_F(TarnwickAppTest, TheIntervalComesFromItsKeyWithOneMinuteForAnyOtherValue) {
    const std::vector<std::pair<std::optional<int>, std::chrono::seconds>> cases = {
        {std::nullopt, 60s}, {300, 300s}, {900, 900s}, {120, 60s}, {0, 60s}};
    for (const auto& [stored, interval] : cases) {
        if (stored)
            defaults().setInteger(kSyncIntervalSecondsKey, *stored);
        else
            defaults().removeKey(kSyncIntervalSecondsKey);
        EXPECT_EQ(seconds(SyncIntervalOptions::current()), interval) << stored.value_or(-1);
    }
}

// A tick syncs; an interval change makes a new timer at the full new interval and stores it; a
// user's sync makes another when it ends. A tick while paused does not sync, and after unpausing
// the next one does.
TEST_F(TarnwickAppTest, TheTimerRestartsAfterIntervalChangesAndUserSyncsAndSkipsTicksWhilePaused) {
    launch();
    ASSERT_TRUE(waitForMount());
    ASSERT_EQ(syncRequests(), 1u);

    timers.tick();
    EXPECT_EQ(syncRequests(), 2u) << "a tick syncs";

    SyncIntervalOptions::setCurrent(SyncIntervalOption::fifteenMinutes);
    EXPECT_EQ(timers.intervals, (std::vector{60s, 900s})) << "a full new interval from the change";
    EXPECT_EQ(defaults().integerForKey(kSyncIntervalSecondsKey), 900);

    // The loop is drained after the callback before intervals is counted.
    bool finished = false;
    app->syncNowFromUser([&](auto) { finished = true; });
    ASSERT_TRUE(loop.runUntil([&] { return finished; }, 20s));
    loop.runUntilIdle();
    EXPECT_EQ(timers.intervals.size(), 3u) << "a full interval runs again from the end of a user's sync";

    app->toggleSyncPaused();
    EXPECT_TRUE(defaults().boolForKey("Tarnwick.syncPaused"));
    EXPECT_GE(frontEnd.count("refreshStatusMenu"), 1u);
    // Taken after the loop has settled, so only a sync caused by the next tick would raise the
    // count.
    const auto before = syncRequests();
    timers.tick();
    EXPECT_EQ(syncRequests(), before) << "no sync on a tick while paused";
    app->toggleSyncPaused();
    timers.tick();
    EXPECT_EQ(syncRequests(), before + 1);
}

// windowForURL ignores case in scheme and host and ignores any path or query; an empty host means
// settings, and unknown hosts or other schemes give nothing.
TEST_F(TarnwickAppTest, TarnwickAddressesOpenTheirWindowsAndOthersNothing) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"tarnwick://settings", "settings"},
        {"TARNWICK://Help", "help"},
        {"tarnwick://help/page?x=1", "help"},
        {"tarnwick://", "settings"},
        {"tarnwick:", "settings"},
        {"tarnwick://debug", std::nullopt},
        {"https://settings", std::nullopt},
        {"settings", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, window] : cases)
        EXPECT_EQ(windowForURL(url), window) << url;

    // Of the three addresses only the help one opens a window and sets its pending flag; the
    // mailto and unknown addresses are skipped.
    launch();
    app->openURLs({"tarnwick://HELP", "mailto:someone@example.org", "tarnwick://nothing"});
    EXPECT_TRUE(defaults().boolForKey("Tarnwick.OpenHelpPending"));
    EXPECT_FALSE(defaults().boolForKey("Tarnwick.OpenSettingsPending"));
    EXPECT_EQ(frontEnd.count("open help"), 1u);
    EXPECT_EQ(frontEnd.count("open settings"), 0u);
    // The later fronting and the launch check run on timers; a loaded machine (sanitizers) is slower.
    loop.runUntil([&] { return frontEnd.count("front Help") >= 3u; }, 10s);
    EXPECT_EQ(frontEnd.count("front Help"), 3u) << "twice for the address, once more for the launch check";
    EXPECT_FALSE(defaults().boolForKey("Tarnwick.OpenHelpPending")) << "the launch check consumed it";
}

// Nothing pending with accounts present opens nothing; pending settings wins over pending help,
// which then stays pending; pending help alone opens and is cleared; an empty accounts list opens
// settings. Nothing opens within 0.4 s, everything within 0.7 s.
TEST_F(TarnwickAppTest, TheLaunchWindowCheckOpensPendingWindowsAndSettingsWithoutAccounts) {
    struct Case {
        bool settingsPending, helpPending, noAccounts;
        std::vector<std::string> opened;
        bool helpStillPending;
    };
    const std::vector<Case> cases = {
        {false, false, false, {}, false},
        {true, false, false, {"open settings"}, false},
        {false, true, false, {"open help"}, false},
        {true, true, false, {"open settings"}, true},
        {false, false, true, {"open settings"}, false},
    };
    for (const auto& c : cases) {
        // Every row relaunches in the same home, so both flags and the accounts file are set anew;
        // removing the file lets launch create its default account, as in the first test.
        defaults().setBool("Tarnwick.OpenSettingsPending", c.settingsPending);
        defaults().setBool("Tarnwick.OpenHelpPending", c.helpPending);
        fs::create_directories(dataFolder());
        if (c.noAccounts)
            writeFile(dataFolder() / "accounts.json", "[]");
        else
            fs::remove(dataFolder() / "accounts.json");
        frontEnd.calls.clear();
        launch();
        loop.runUntil([] { return false; }, 400ms);
        EXPECT_EQ(frontEnd.count("open settings") + frontEnd.count("open help"), 0u) << "not before 0.5 s";
        loop.runUntil([] { return false; }, 300ms);
        std::vector<std::string> opened;
        for (const auto& call : frontEnd.calls)
            if (call.starts_with("open "))
                opened.push_back(call);
        EXPECT_EQ(opened, c.opened) << c.settingsPending << c.helpPending << c.noAccounts;
        EXPECT_EQ(defaults().boolForKey("Tarnwick.OpenHelpPending"), c.helpStillPending);
        // Shuts this row's app down so the next row launches into the same home without it.
        TearDownApp();
    }
}

// Terminating clears the schedule and the watcher's root at once, while the unmount finishes later
// through its callback, after which the sync folder is gone and the Tarnwick link in home is
// removed.
TEST_F(TarnwickAppTest, ShutdownStopsTheTimerAndTheWatcherAndUnmounts) {
    launch();
    ASSERT_TRUE(waitForMount());
    ASSERT_TRUE(fs::is_symlink(home() / "Tarnwick"));
    bool unmounted = false;
    app->applicationWillTerminate([&] { unmounted = true; });
    EXPECT_FALSE(app->services().statusModel().nextSyncFireDate().has_value());
    EXPECT_FALSE(app->services().driveWatcher().syncRootPath().has_value());
    ASSERT_TRUE(loop.runUntil([&] { return unmounted; }, 20s));
    EXPECT_FALSE(app->services().volume().currentSyncFolderURL().has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(home() / "Tarnwick"))) << "the mount point link is gone";
    EXPECT_NE(debugLog().find("[DriveWatcher] stopped"), std::string::npos);
}

} // namespace
} // namespace tarnwick::test
