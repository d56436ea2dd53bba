/*
 * Mounts real ext4 images through fuse2fs and checks how the volume manager handles them. A first
 * mount creates a sparse image with a virtual size of 1 TiB, and a later mount keeps its files. A
 * drive left by an earlier process is adopted, a drive whose fuse2fs was killed is recovered and
 * its history dropped, and a drive held open is not moved. Tests change account or mountPointName
 * between mounts and call replaceManager to act as a new process. The mount table and the fuse2fs
 * process list show what is mounted, and accountsStartedWithoutHistory shows when the manager
 * dropped an account's history.
 */
#include "DriveTestSupport.h"

#include "drive/DriveTools.h"
#include "drive/Ext4Superblock.h"
#include "drive/Fuse2fsProcesses.h"
#include "drive/MountTable.h"
#include "sync/DriveIdentity.h"

#include <csignal>
#include <fstream>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// 2^40 bytes, the virtual capacity every mounted image must reach.
constexpr std::uint64_t kTebibyte = std::uint64_t{1} << 40;

class ImageDriveTest : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        // CI runs as root with /dev/fuse: without FUSE these tests must fail, not pass vacuously.
        ASSERT_TRUE(drive::fuseAvailable()) << "FUSE (/dev/fuse, fuse2fs, fusermount3, e2fsprogs) is needed";
    }

    // Both paths are resolved before they are compared with mount table entries or fuse2fs
    // processes.
    std::filesystem::path resolvedMountPoint() const { return drive::resolvedPath(mountPoint()); }
    std::filesystem::path resolvedImage() const { return drive::resolvedPath(imageFile()); }

    // A count above one would mean the same image is mounted twice.
    size_t fuse2fsMountsOfImage() const {
        return drive::mountsOfImage(drive::readMountTable(), resolvedImage()).size();
    }
    bool mountedHere() const {
        const auto entry = drive::mountAt(drive::readMountTable(), resolvedMountPoint());
        // True only when something is mounted here and its source is this account's image rather
        // than another.
        return entry && entry->source == resolvedImage().string();
    }
    std::uint64_t allocatedBytes(const std::filesystem::path& file) const {
        struct stat status {};
        ::stat(file.c_str(), &status);
        // st_blocks counts 512-byte units, so this is the space the file really takes on disk, far
        // below the size of a sparse file.
        return static_cast<std::uint64_t>(status.st_blocks) * 512;
    }
};

TEST_F(ImageDriveTest, FirstMountCreatesASparseImageAndLaterMountsKeepItsFiles) {
    const auto first = mountNow();
    ASSERT_TRUE(first.folder) << first.failureMessage;
    EXPECT_EQ(*first.folder, resolvedMountPoint());
    EXPECT_EQ(manager().currentSyncFolderURL(), first.folder);
    EXPECT_EQ(imageFile().filename(), "Tarnwick_" + account.text() + ".img");
    EXPECT_LT(allocatedBytes(imageFile()), 64u << 20); // sparse: 1 TiB virtual, a few MB on disk
    EXPECT_EQ(drive::readExt4ImageState(imageFile())->capacityBytes, kTebibyte);
    // A newly created image starts the account without history, and only once.
    EXPECT_EQ(accountsStartedWithoutHistory, std::vector<Uuid>{account});
    EXPECT_NE(debugLog().find("[SyncVolume] created and mounted account " + account.text() + " at " +
                              resolvedImage().string()),
              std::string::npos);
    writeFile(mountPoint() / "notes" / "hello.txt", "kept across mounts");

    unmountNow();
    EXPECT_FALSE(manager().currentSyncFolderURL());
    EXPECT_FALSE(mountedHere());
    EXPECT_TRUE(drive::fuse2fsProcessesServing(resolvedImage()).empty());
    // An orderly unmount leaves the ext4 file system marked clean.
    EXPECT_TRUE(drive::readExt4ImageState(imageFile())->clean);

    const auto second = mountNow();
    ASSERT_TRUE(second.folder) << second.failureMessage;
    EXPECT_EQ(readFile(mountPoint() / "notes" / "hello.txt"), "kept across mounts");
    EXPECT_EQ(accountsStartedWithoutHistory.size(), 1u); // the history stays with an existing image
    EXPECT_NE(
        debugLog().find("[SyncVolume] mounted account " + account.text() + " → " + resolvedImage().string()),
        std::string::npos);
    EXPECT_NE(debugLog().find("[SyncVolume] ensured sparse image virtual capacity ≥ 1t"), std::string::npos);
}

TEST_F(ImageDriveTest, EachImageCarriesItsOwnIdentityFromItsFirstMount) {
    ASSERT_TRUE(mountNow().folder);
    const auto identityOf = [this] {
        // Reads the identity marker from the mounted root.
        return SyncEngine::readDriveIdentity(openDriveRoot(mountPoint()).get());
    };
    const auto identity = identityOf();
    ASSERT_TRUE(identity);
    unmountNow();
    ASSERT_TRUE(mountNow().folder);
    // The identity stays the same across an unmount and a mount.
    EXPECT_EQ(identityOf(), identity);

    // An image made by an earlier version, without a marker, gets one at its next mount.
    std::filesystem::remove(mountPoint() / SyncEngine::kDriveMarkerName);
    unmountNow();
    ASSERT_TRUE(mountNow().folder);
    ASSERT_TRUE(identityOf());
    // The new marker gives a new identity.
    EXPECT_NE(identityOf(), identity);
}

TEST_F(ImageDriveTest, AdoptsTheDriveAnEarlierProcessMounted) {
    ASSERT_TRUE(mountNow().folder);
    writeFile(mountPoint() / "a.txt", "from the earlier process");
    replaceManager(); // a new process: the drive stays mounted, the new manager knows nothing of it
    EXPECT_FALSE(manager().currentSyncFolderURL());

    const auto adopted = mountNow();
    ASSERT_TRUE(adopted.folder) << adopted.failureMessage;
    EXPECT_EQ(*adopted.folder, resolvedMountPoint());
    // Adopting must not start a second fuse2fs for the same image.
    EXPECT_EQ(fuse2fsMountsOfImage(), 1u);
    EXPECT_EQ(drive::fuse2fsProcessesServing(resolvedImage()).size(), 1u);
    EXPECT_EQ(readFile(mountPoint() / "a.txt"), "from the earlier process");
    EXPECT_NE(debugLog().find("already mounted at"), std::string::npos);
}

TEST_F(ImageDriveTest, ChecksTheImageAfterFuse2fsDiedAndForgetsTheHistory) {
    ASSERT_TRUE(mountNow().folder);
    writeFile(mountPoint() / "before.txt", "x");
    // Killing fuse2fs leaves the image without a clean unmount.
    for (const pid_t process : drive::fuse2fsProcessesServing(resolvedImage()))
        ::kill(process, SIGKILL);
    // Waits until no process holds the image before a new manager mounts it.
    ASSERT_TRUE(drive::waitUntilImageReleased(resolvedImage(), std::chrono::seconds(10)));
    replaceManager();

    const auto recovered = mountNow();
    ASSERT_TRUE(recovered.folder) << recovered.failureMessage;
    EXPECT_EQ(fuse2fsMountsOfImage(), 1u);
    writeFile(mountPoint() / "after.txt", "usable again");
    EXPECT_EQ(readFile(mountPoint() / "after.txt"), "usable again");
    EXPECT_NE(debugLog().find("not cleanly detached"), std::string::npos);
    // Writes fuse2fs still held are gone: a sync must not take them for deletions.
    EXPECT_EQ(accountsStartedWithoutHistory, (std::vector<Uuid>{account, account}));
}

TEST_F(ImageDriveTest, AnotherAccountsDriveAtTheMountPointIsDetachedFirst) {
    const Uuid first = account;
    ASSERT_TRUE(mountNow().folder);
    writeFile(mountPoint() / "first.txt", "first account");
    const auto firstImage = resolvedImage();

    account = Uuid::generate(); // the current account changed while the first drive stayed mounted
    const auto second = mountNow();
    ASSERT_TRUE(second.folder) << second.failureMessage;
    EXPECT_TRUE(mountedHere());
    // The first account's file is gone from view, so the first drive was detached, not covered by
    // the second.
    EXPECT_FALSE(std::filesystem::exists(mountPoint() / "first.txt"));
    EXPECT_TRUE(drive::waitUntilImageReleased(firstImage, std::chrono::seconds(10)));
    EXPECT_NE(debugLog().find("[SyncVolume] mount point busy, detaching it for one more attach"),
              std::string::npos);

    account = first;
    std::optional<DriveMountResult> back;
    // With the first account current again, remountForCurrentAccount brings back its image and its
    // file.
    manager().remountForCurrentAccount([&](const DriveMountResult& result) { back = result; });
    ASSERT_TRUE(runMainQueueUntil([&] { return back.has_value(); }));
    ASSERT_TRUE(back->folder) << back->failureMessage;
    EXPECT_EQ(readFile(mountPoint() / "first.txt"), "first account");
}

TEST_F(ImageDriveTest, MovesToANewMountPointOnlyWhenTheOldOneIsNotInUse) {
    ASSERT_TRUE(mountNow().folder);
    writeFile(mountPoint() / "open.txt", "held open");
    const auto oldMountPoint = resolvedMountPoint();
    replaceManager();
    mountPointName = "Moved"; // the user chose another mount point while the drive stayed mounted

    // The old mount point is home/Tarnwick, next to the new home/Moved. An open stream on it keeps
    // the old mount busy.
    std::optional<std::ifstream> reader(mountPoint().parent_path() / "Tarnwick" / "open.txt");
    const auto refused = mountNow();
    // A move while the drive is busy fails, and the message names the old mount point.
    EXPECT_FALSE(refused.folder);
    EXPECT_NE(refused.failureMessage.find("The drive is open at " + oldMountPoint.string()),
              std::string::npos)
        << refused.failureMessage;
    EXPECT_EQ(fuse2fsMountsOfImage(), 1u); // never mounted twice

    reader.reset();
    // With the file closed, the image leaves the old place and is mounted at the new one.
    const auto moved = mountNow();
    ASSERT_TRUE(moved.folder) << moved.failureMessage;
    EXPECT_EQ(*moved.folder, resolvedMountPoint());
    EXPECT_EQ(readFile(mountPoint() / "open.txt"), "held open");
    EXPECT_EQ(fuse2fsMountsOfImage(), 1u);
    EXPECT_FALSE(drive::mountAt(drive::readMountTable(), oldMountPoint));
}

TEST_F(ImageDriveTest, GrowsASmallerImageAndKeepsItsFiles) {
    const TemporaryFolder content;
    writeFile(content.path() / "old.txt", "made by an earlier version");
    // An empty file resized to 1 GiB and formatted as ext4 without a journal gives an image
    // smaller than the 1 TiB target.
    std::filesystem::create_directories(dataFolder());
    writeFile(imageFile(), "");
    std::filesystem::resize_file(imageFile(), std::uint64_t{1} << 30); // grows 1024-fold at most
    const auto made = drive::runTool(
        "mkfs.ext4",
        {"-q", "-F", "-b", "4096", "-O", "^has_journal", "-d", content.path().string(), imageFile().string()},
        std::chrono::seconds(60));
    ASSERT_TRUE(made.succeeded()) << made.standardError << made.startError;

    // Mounting grows the image from 1 GiB to 1 TiB in place.
    const auto mounted = mountNow();
    ASSERT_TRUE(mounted.folder) << mounted.failureMessage;
    EXPECT_EQ(drive::readExt4ImageState(imageFile())->capacityBytes, kTebibyte);
    EXPECT_EQ(readFile(mountPoint() / "old.txt"), "made by an earlier version");
    EXPECT_NE(debugLog().find("[SyncVolume] ensured sparse image virtual capacity ≥ 1t: " +
                              resolvedImage().string()),
              std::string::npos)
        << debugLog();
    // Growing keeps the existing image, so its history is not dropped.
    EXPECT_TRUE(accountsStartedWithoutHistory.empty());
}

TEST_F(ImageDriveTest, NeverHidesTheUsersFilesUnderTheDrive) {
    // The mount point holds a file before any mount.
    writeFile(mountPoint() / "mine.txt", "the user's own file");
    const auto result = mountNow();
    // The mount is refused rather than hiding the file under the drive.
    EXPECT_FALSE(result.folder);
    EXPECT_NE(result.failureMessage.find("is not an empty folder"), std::string::npos)
        << result.failureMessage;
    EXPECT_FALSE(mountedHere());
    EXPECT_EQ(readFile(mountPoint() / "mine.txt"), "the user's own file");
    EXPECT_FALSE(manager().currentSyncFolderURL());
}

} // namespace
