/*
 * Sets up and tears down the drive fixture. An event loop is installed as the main queue so the
 * manager's completions can run, and debug logging is on so tests can read the log. The manager's
 * callbacks read the fixture's account and layout each time they are called. TearDown undoes this
 * in reverse, then detaches any FUSE mount and kills any fuse2fs process left below the test home,
 * so a failed test does not leave a mount behind for the next.
 */
#include "DriveTestSupport.h"

#include "drive/DriveTools.h"
#include "drive/Fuse2fsProcesses.h"
#include "drive/ImageDrive.h"
#include "drive/MountTable.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"

#include <csignal>
#include <thread>

namespace tarnwick::test {

using namespace std::chrono_literals;

void DriveTest::SetUp() {
    IsolatedHomeTest::SetUp();
    loop_ = std::make_unique<EventLoop>();
    MainQueue::install(loop_.get());
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    manager_ = makeManager();
}

void DriveTest::TearDown() {
    manager_.reset();
    // The manager is dropped first, and the queue is uninstalled before the loop it points to is
    // freed.
    detachLeftoverMounts();
    MainQueue::install(nullptr);
    loop_.reset();
    IsolatedHomeTest::TearDown();
}

void DriveTest::detachLeftoverMounts() {
    const auto below = drive::resolvedPath(home()).string() + "/";
    const auto table = drive::readMountTable();
    // Walks the table from the end, so a mount made later, such as one nested in another, is
    // detached before the mount it sits in. -z detaches lazily even while a file is still open.
    for (auto entry = table.rbegin(); entry != table.rend(); ++entry)
        if (entry->mountPoint.string().starts_with(below))
            drive::runTool("fusermount3", {"-u", "-z", entry->mountPoint.string()}, 30s);
    killFuse2fsBelow(drive::resolvedPath(home()));
}

void killFuse2fsBelow(const std::filesystem::path& folder) {
    // One deadline covers all images: fuse2fs gets up to 10 s in total to exit after the lazy
    // unmount. After that, any process still serving an image is killed.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // A missing folder sets the error code and gives an empty loop instead of throwing.
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "data" / "Tarnwick", missing)) {
        if (entry.path().extension() != ".img")
            continue;
        while (!drive::fuse2fsProcessesServing(entry.path()).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        for (const pid_t process : drive::fuse2fsProcessesServing(entry.path()))
            ::kill(process, SIGKILL);
    }
}

drive::DriveLayout DriveTest::layout() const {
    return {dataFolder(), mountPoint(), mode};
}

std::unique_ptr<SyncVolumeManager> DriveTest::makeManager() {
    // The lambdas read account and layout() when called, so a test that changes account,
    // mountPointName or mode affects the next mount.
    return std::make_unique<SyncVolumeManager>(SyncVolumeManager::Environment{
        [this] { return std::optional<Uuid>(account); }, [this] { return std::optional(layout()); },
        [this](const Uuid& id) { accountsStartedWithoutHistory.push_back(id); }});
}

SyncVolumeManager& DriveTest::manager() {
    return *manager_;
}

bool DriveTest::runMainQueueUntil(const std::function<bool()>& done) {
    return loop_->runUntil(done, 120s);
}

DriveMountResult DriveTest::mountNow() {
    std::optional<DriveMountResult> result;
    manager().mount([&](const DriveMountResult& outcome) { result = outcome; });
    EXPECT_TRUE(runMainQueueUntil([&] { return result.has_value(); })) << "mount did not complete";
    // On timeout the EXPECT above has already failed, and the failed result lets the test go on.
    return result.value_or(DriveMountResult::failed("timed out"));
}

void DriveTest::unmountNow() {
    bool done = false;
    manager().unmount([&] { done = true; });
    EXPECT_TRUE(runMainQueueUntil([&] { return done; })) << "unmount did not complete";
}

std::string DriveTest::debugLog() const {
    return readWholeFile(dataFolder() / "fp_debug.log").value_or("");
}

} // namespace tarnwick::test
