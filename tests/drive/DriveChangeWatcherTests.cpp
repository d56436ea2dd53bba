// The drive watcher on real folders: a plain folder (folder drive) and an ext4 image mounted with
// fuse2fs (image drive); real file-system changes, real inotify.
#include "DriveTestSupport.h"

#include "drive/DriveChangeWatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts the early syncs a watcher asks for and when.
class TriggerRecorder {
public:
    // The returned callback captures this, so the recorder must outlive the watcher, and TearDown
    // resets the watcher first. The mutex guards times_ because the callback arrives while the
    // test thread only sleeps and reads, so it runs on another thread.
    std::function<void()> trigger() {
        return [this] {
            std::lock_guard guard(mutex_);
            times_.push_back(Clock::now());
        };
    }
    size_t count() const {
        std::lock_guard guard(mutex_);
        return times_.size();
    }
    Clock::time_point first() const {
        std::lock_guard guard(mutex_);
        // at throws when no trigger has come yet, so callers first wait for one.
        return times_.at(0);
    }
    // Waits until `count` triggers arrived (or the limit passed); returns the count then.
    size_t waitFor(size_t count, std::chrono::milliseconds limit) const {
        // Polls every 20 ms, so a result can be seen up to 20 ms after the trigger.
        const auto deadline = Clock::now() + limit;
        while (this->count() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return this->count();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};

class DriveChangeWatcherTest : public DriveTest, public ::testing::WithParamInterface<drive::DriveMode> {
protected:
    void SetUp() override {
        // Each test runs once per drive mode, and the mode decides whether the mount is a plain
        // folder or an image.
        mode = GetParam();
        DriveTest::SetUp();
        const auto mounted = mountNow();
        ASSERT_TRUE(mounted.folder) << mounted.failureMessage;
        drive = *mounted.folder;
    }
    void TearDown() override {
        // The watcher goes first: its watch is on the mounted drive and its callback points at the
        // recorder.
        watcher.reset();
        unmountNow();
        DriveTest::TearDown();
    }

    void startWatching(std::chrono::milliseconds delay) {
        // The delay is the window after a first change in which further changes are gathered into
        // one trigger.
        watcher = std::make_unique<DriveChangeWatcher>(recorder.trigger(), delay);
        watcher->start(drive);
        // A set sync root path shows the watch started.
        ASSERT_TRUE(watcher->syncRootPath());
    }

    fs::path drive;
    TriggerRecorder recorder;
    std::unique_ptr<DriveChangeWatcher> watcher;
};

TEST_P(DriveChangeWatcherTest, ABurstOfSavesGivesOneEarlySyncThreeSecondsAfterTheFirst) {
    startWatching(DriveChangeWatcher::kEarlySyncDelay);
    const auto firstChange = Clock::now();
    // An editor's save: a temporary file written, renamed over the target, a backup removed.
    for (int round = 0; round < 3; ++round) {
        writeFile(drive / "notes/.report.txt.swp", "draft");
        writeFile(drive / "notes/report.txt~", "backup");
        writeFile(drive / "notes/report.tmp", "version " + std::to_string(round));
        fs::rename(drive / "notes/report.tmp", drive / "notes/report.txt");
        fs::remove(drive / "notes/report.txt~");
        std::this_thread::sleep_for(300ms);
    }
    // Three rounds 300 ms apart span about 0.9 s, well inside the 3 s window. They give one
    // trigger about 3 s after the first change, and the upper bound leaves room for a slow
    // machine.
    ASSERT_EQ(recorder.waitFor(1, 6s), 1u);
    const auto delay = recorder.first() - firstChange;
    EXPECT_GE(delay, 2900ms);
    EXPECT_LE(delay, 4500ms);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(recorder.count(), 1u) << "every change in the window is covered by the one trigger";
    EXPECT_NE(debugLog().find("[DriveWatcher] change detected, triggering early sync"), std::string::npos);

    writeFile(drive / "notes/later.txt", "after the window");
    EXPECT_EQ(recorder.waitFor(2, 5s), 2u) << "a change after the trigger opens a new window";
}

TEST_P(DriveChangeWatcherTest, HiddenNamesIconFilesAndTheRootItselfTriggerNothing) {
    fs::create_directories(drive / "folder");
    startWatching(200ms);
    writeFile(drive / ".DS_Store", "x");
    writeFile(drive / "folder/.hidden", "x");
    writeFile(drive / "folder/Icon\r", "x");
    writeFile(drive / "Icon?", "x");
    // Changing the root's mode and times gives events for the root itself, which must not count as
    // a change inside it.
    ASSERT_EQ(::chmod(drive.c_str(), 0750), 0); // a change of the root folder itself
    ::utimensat(AT_FDCWD, drive.c_str(), nullptr, 0);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(recorder.count(), 0u);
    // A name that only begins like the skipped icon names is a real file and triggers.
    writeFile(drive / "Icons", "a real file");
    EXPECT_EQ(recorder.waitFor(1, 3s), 1u);
}

TEST_P(DriveChangeWatcherTest, NewSubFoldersAreWatchedAsTheyAppearAndFoldersMovedInToo) {
    startWatching(200ms);
    fs::create_directories(drive / "a/b/c");
    // The three nested folders appear within one 200 ms window, so they give one trigger.
    ASSERT_EQ(recorder.waitFor(1, 3s), 1u);
    writeFile(drive / "a/b/c/deep.txt", "x");
    ASSERT_EQ(recorder.waitFor(2, 3s), 2u) << "a change in a folder created after the start";

    // A tree built in a hidden folder (as a download tool might) and moved into sight whole.
    fs::create_directories(drive / ".staging/tree/inner/more");
    std::this_thread::sleep_for(600ms); // its visible sub-folder names may have opened a window
    const auto before = recorder.count();
    // The rename brings the whole tree into sight at once, with no create event for each folder
    // inside it.
    fs::rename(drive / ".staging/tree", drive / "moved");
    ASSERT_EQ(recorder.waitFor(before + 1, 3s), before + 1);
    writeFile(drive / "moved/inner/more/file.txt", "x");
    EXPECT_EQ(recorder.waitFor(before + 2, 3s), before + 2)
        << "a change inside a folder that arrived with the move";
}

TEST_P(DriveChangeWatcherTest, StopEndsTheWatchWithOneLogLineAndStartOnNothingLeavesItStopped) {
    startWatching(200ms);
    watcher->stop();
    EXPECT_FALSE(watcher->syncRootPath());
    writeFile(drive / "after-stop.txt", "x");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(recorder.count(), 0u);
    // A second stop and a start on a missing folder must add no log lines. find and rfind meet
    // only when the stop line appears once, or not at all.
    watcher->stop();
    watcher->start(drive / "no such folder");
    EXPECT_FALSE(watcher->syncRootPath());
    const auto log = debugLog();
    EXPECT_EQ(log.find("[DriveWatcher] stopped"), log.rfind("[DriveWatcher] stopped")) << log;
    EXPECT_EQ(log.find("no such folder"), std::string::npos) << log;
}

// Runs every test against both the folder drive and the image drive, with each run named by its
// mode.
INSTANTIATE_TEST_SUITE_P(Drives, DriveChangeWatcherTest,
                         ::testing::Values(drive::DriveMode::folder, drive::DriveMode::image),
                         [](const auto& info) { return drive::driveModeName(info.param); });

} // namespace
} // namespace tarnwick::test
