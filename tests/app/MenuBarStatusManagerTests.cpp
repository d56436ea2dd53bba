/*
 * Exercises MenuBarStatusManager, the state behind the menu bar item: overall status, run and
 * listing progress, the pause switch, cached cloud images and plain display fields. Setters report
 * each changed property to observers added with addObserver, and some also call the single static
 * callback set with setOnStatusChange. The fixture records both, so tests can tell a status item
 * refresh apart from a mere property note. Each test runs in an isolated home, so the pause switch
 * writes to throwaway user defaults. The last test checks that post from a worker thread reaches
 * the shared instance only once the main loop runs.
 */
#include "app/MenuBarStatusManager.h"

#include "platform/EventLoop.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

using Property = MenuBarStatusProperty;

// The status callback is static, so SetUp installs one that counts into this fixture and TearDown
// removes it before the fixture's counter is destroyed.
class MenuBarStatusManagerTest : public test::IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        MenuBarStatusManager::setOnStatusChange([this] { ++statusChanges; });
        model.addObserver([this](Property property) { observed.push_back(property); });
    }
    void TearDown() override {
        MenuBarStatusManager::setOnStatusChange(nullptr);
        IsolatedHomeTest::TearDown();
    }
    // Two images under different appearances, so a test can see the whole cache emptied rather
    // than a single entry.
    void fillImageCache() {
        model.cacheCloudImage(MenuBarCloudIconAppearance::neutral, std::string("neutral image"));
        model.cacheCloudImage(MenuBarCloudIconAppearance::error, std::string("red image"));
    }
    // Forgets what the setup steps of a test caused.
    void resetCounts() {
        statusChanges = 0;
        observed.clear();
    }

    // A directly built instance, not shared(), so status and progress start from their defaults in
    // each test.
    MenuBarStatusManager model;
    int statusChanges = 0;
    std::vector<Property> observed;
};

// A new manager shows error until told otherwise, and with no run active the tooltip is only the
// app name.
TEST_F(MenuBarStatusManagerTest, StartsAsAnErrorWithNothingRunning) {
    EXPECT_EQ(model.status(), MenuBarStatus::error);
    EXPECT_FALSE(model.isSyncRunActive());
    EXPECT_FALSE(model.syncPaused());
    EXPECT_EQ(model.lastSyncResultLine(), "");
    EXPECT_EQ(model.cloudIconAppearance(), MenuBarCloudIconAppearance::error);
    EXPECT_EQ(model.syncRunStatusItemTooltip(), "Tarnwick");
}

// Setting the current status again does nothing, not even clearing the cache; a new value notifies
// once and drops every cached image.
TEST_F(MenuBarStatusManagerTest, StatusChangesOnlyOnANewValue) {
    fillImageCache();
    model.setStatus(MenuBarStatus::error);
    EXPECT_EQ(statusChanges, 0);
    EXPECT_TRUE(observed.empty());
    EXPECT_EQ(model.cachedCloudImageCount(), 2u);

    model.setStatus(MenuBarStatus::ok);
    EXPECT_EQ(statusChanges, 1);
    EXPECT_EQ(observed, std::vector<Property>{Property::status});
    EXPECT_EQ(model.cachedCloudImageCount(), 0u);
    EXPECT_EQ(model.cachedCloudImage(MenuBarCloudIconAppearance::neutral), nullptr);
}

// Only a real change of the run flag counts as a change; ending a run clears both progress values
// and the images and notifies observers of each of the three properties in that order.
TEST_F(MenuBarStatusManagerTest, RunStartAndEndClearProgressAndImages) {
    model.setSyncRunActive(true);
    model.setSyncRunListingProgress(40);
    model.setSyncRunFileProgress(2, 5);
    fillImageCache();
    resetCounts();

    model.setSyncRunActive(true);
    EXPECT_EQ(statusChanges, 0);
    model.setSyncRunActive(false);
    EXPECT_EQ(statusChanges, 1);
    EXPECT_EQ(model.syncRunFileProgress(), std::nullopt);
    EXPECT_EQ(model.syncRunListingFilesFound(), std::nullopt);
    EXPECT_EQ(model.cachedCloudImageCount(), 0u);
    EXPECT_EQ(observed, (std::vector<Property>{Property::isSyncRunActive, Property::syncRunFileProgress,
                                               Property::syncRunListingFilesFound}));
}

// The progress line prefers file progress, with done clamped to total, then the listing count,
// singular for 1, then a plain "Syncing…"; file progress with a total of 0 counts as none. While a
// run is active the tooltip is the app name, an em dash and that line.
TEST_F(MenuBarStatusManagerTest, ProgressLineFollowsFilesThenListingThenDefault) {
    const struct {
        std::optional<std::pair<std::int64_t, std::int64_t>> files;
        std::optional<std::int64_t> listed;
        const char* line;
    } cases[] = {
        {std::pair{3, 10}, std::nullopt, "3/10 files synced"},
        {std::pair{12, 10}, std::nullopt, "10/10 files synced"},
        {std::pair{1, 1}, std::nullopt, "1/1 files synced"},
        {std::pair{0, 0}, std::nullopt, "Syncing\u2026"},
        {std::nullopt, std::nullopt, "Syncing\u2026"},
        {std::nullopt, 0, "Listing remote\u2026 0 files found"},
        {std::nullopt, 1, "Listing remote\u2026 1 file found"},
        {std::nullopt, 250, "Listing remote\u2026 250 files found"},
    };
    for (const auto& entry : cases) {
        // A fresh manager per row, so progress from an earlier row cannot leak into the next.
        MenuBarStatusManager fresh;
        fresh.setSyncRunActive(true);
        if (entry.files)
            fresh.setSyncRunFileProgress(entry.files->first, entry.files->second);
        if (entry.listed)
            fresh.setSyncRunListingProgress(*entry.listed);
        EXPECT_EQ(fresh.syncRunProgressDisplayLine(), entry.line);
        EXPECT_EQ(fresh.syncRunStatusItemTooltip(), std::string("Tarnwick \u2014 ") + entry.line);
    }
}

// 12 of 10 is stored as 10 of 10; after 0 of 0 the listing count decides the line, since a zero
// total does not show as file progress.
TEST_F(MenuBarStatusManagerTest, FileProgressIsClampedAndFallsBackWhenTotalIsZero) {
    model.setSyncRunActive(true);
    model.setSyncRunFileProgress(12, 10);
    EXPECT_EQ(model.syncRunFileProgress(), (SyncRunFileProgress{10, 10}));

    model.setSyncRunFileProgress(0, 0);
    model.setSyncRunListingProgress(7);
    EXPECT_EQ(model.syncRunProgressDisplayLine(), "Listing remote\u2026 7 files found");
}

// A listing count is a change when it goes from none to 0 but not from 0 to 0; clearing twice
// counts as one change.
TEST_F(MenuBarStatusManagerTest, ListingCountsAreChangesOnlyWhenNew) {
    model.setSyncRunListingProgress(0);
    EXPECT_EQ(statusChanges, 1) << "none to 0 is a change";
    model.setSyncRunListingProgress(0);
    EXPECT_EQ(statusChanges, 1);
    model.clearSyncRunListingProgress();
    model.clearSyncRunListingProgress();
    EXPECT_EQ(statusChanges, 2);
    EXPECT_EQ(model.syncRunListingFilesFound(), std::nullopt);
}

// Repeating the same file progress is silent on its own, but a listing count present at that time
// is cleared and that counts: setting 30 and then 4 of 9 again gives two changes.
TEST_F(MenuBarStatusManagerTest, SameFileProgressStillClearsAListingCount) {
    model.setSyncRunFileProgress(4, 9);
    resetCounts();
    model.setSyncRunFileProgress(4, 9);
    EXPECT_EQ(statusChanges, 0);

    model.setSyncRunListingProgress(30);
    model.setSyncRunFileProgress(4, 9);
    EXPECT_EQ(statusChanges, 2);
    EXPECT_EQ(model.syncRunListingFilesFound(), std::nullopt);
    EXPECT_EQ(model.syncRunProgressDisplayLine(), "4/9 files synced");
}

// While a run is active the icon shows syncing whatever the status; otherwise error and warning
// both show error, and ok and synced show neutral.
TEST_F(MenuBarStatusManagerTest, AppearanceShowsARunningSyncOverAnError) {
    const struct {
        bool active;
        MenuBarStatus status;
        MenuBarCloudIconAppearance appearance;
    } cases[] = {
        {true, MenuBarStatus::error, MenuBarCloudIconAppearance::syncing},
        {true, MenuBarStatus::ok, MenuBarCloudIconAppearance::syncing},
        {false, MenuBarStatus::error, MenuBarCloudIconAppearance::error},
        {false, MenuBarStatus::warning, MenuBarCloudIconAppearance::error},
        {false, MenuBarStatus::ok, MenuBarCloudIconAppearance::neutral},
        {false, MenuBarStatus::synced, MenuBarCloudIconAppearance::neutral},
    };
    // The model is reused across rows, so each row sets both status and run flag to leave nothing
    // from the previous row.
    for (const auto& entry : cases) {
        model.setStatus(entry.status);
        model.setSyncRunActive(entry.active);
        EXPECT_EQ(model.cloudIconAppearance(), entry.appearance) << rawValue(entry.appearance);
    }
    EXPECT_EQ(rawValue(MenuBarCloudIconAppearance::syncing), "syncing");
}

// Progress stored while no run is active does not reach the tooltip.
TEST_F(MenuBarStatusManagerTest, TooltipIsPlainWhileNoRunIsActive) {
    model.setSyncRunFileProgress(3, 10);
    model.setSyncRunListingProgress(5);
    EXPECT_EQ(model.syncRunStatusItemTooltip(), "Tarnwick");
}

// assignSyncPaused only changes the value and notifies observers; setSyncPaused also calls the
// status callback and writes the Tarnwick.syncPaused default, with either value.
TEST_F(MenuBarStatusManagerTest, PauseSwitchIsStoredOnlyWhenTheUserFlipsIt) {
    model.assignSyncPaused(true);
    EXPECT_TRUE(model.syncPaused());
    EXPECT_EQ(statusChanges, 0);
    EXPECT_EQ(observed, std::vector<Property>{Property::syncPaused});
    EXPECT_FALSE(UserDefaults::standard().hasKey("Tarnwick.syncPaused"));

    model.setSyncPaused(false);
    EXPECT_EQ(statusChanges, 1);
    EXPECT_TRUE(UserDefaults::standard().hasKey("Tarnwick.syncPaused"));
    EXPECT_FALSE(UserDefaults::standard().boolForKey("Tarnwick.syncPaused"));
    model.setSyncPaused(true);
    EXPECT_TRUE(UserDefaults::standard().boolForKey("Tarnwick.syncPaused"));
}

// The assign setters notify observers only; notifyStatusChange calls the status callback directly.
TEST_F(MenuBarStatusManagerTest, PlainPropertiesNotifyObserversButNotTheStatusItem) {
    const RemoteDiskSpace space{100, 1000};
    model.assignLastRemoteDiskSpace(space);
    model.assignLastSyncErrorMessage("The server could not be reached.");
    model.assignLastSyncResultLine("2 files downloaded");
    model.assignNextSyncFireDate(std::chrono::system_clock::now());
    EXPECT_EQ(statusChanges, 0);
    EXPECT_EQ(observed, (std::vector<Property>{Property::lastRemoteDiskSpace, Property::lastSyncErrorMessage,
                                               Property::lastSyncResultLine, Property::nextSyncFireDate}));
    EXPECT_EQ(model.lastRemoteDiskSpace(), space);
    EXPECT_EQ(model.lastSyncResultLine(), "2 files downloaded");

    MenuBarStatusManager::notifyStatusChange();
    EXPECT_EQ(statusChanges, 1);
}

// The token from addObserver removes that observer alone, so it hears the first change and misses
// the second.
TEST_F(MenuBarStatusManagerTest, RemovedObserversHearNothingMore) {
    int calls = 0;
    const auto token = model.addObserver([&](Property) { ++calls; });
    model.setStatus(MenuBarStatus::ok);
    model.removeObserver(token);
    model.setStatus(MenuBarStatus::warning);
    EXPECT_EQ(calls, 1);
}

// post queues work for the shared instance on the main queue installed here; nothing runs on the
// worker, and both posts take effect in order once the loop runs, with the status callback then on
// the test's thread.
TEST_F(MenuBarStatusManagerTest, WorkersPostTheirChangesToTheMainThread) {
    EventLoop loop;
    MainQueue::install(&loop);
    std::thread::id callbackThread;
    MenuBarStatusManager::setOnStatusChange([&] { callbackThread = std::this_thread::get_id(); });

    std::thread worker([] {
        MenuBarStatusManager::post([](MenuBarStatusManager& shared) { shared.setSyncRunActive(true); });
        MenuBarStatusManager::post([](MenuBarStatusManager& shared) { shared.setSyncRunListingProgress(3); });
    });
    worker.join();
    EXPECT_FALSE(MenuBarStatusManager::shared().isSyncRunActive()) << "nothing runs before the loop does";
    loop.runUntilIdle();

    EXPECT_TRUE(MenuBarStatusManager::shared().isSyncRunActive());
    EXPECT_EQ(MenuBarStatusManager::shared().syncRunListingFilesFound(), 3);
    EXPECT_EQ(callbackThread, std::this_thread::get_id());
    // The loop is about to be destroyed, so the run flag of the shared instance is reset and the
    // queue uninstalled before leaving, keeping both out of later tests.
    MenuBarStatusManager::shared().setSyncRunActive(false);
    MainQueue::install(nullptr);
}

} // namespace
} // namespace tarnwick
