/*
 * Tests the volume manager and its helpers. In folder mode, mounting places a symbolic link at the
 * mount point that leads to the account's folder. The drive keeps a marker file on it that holds
 * the drive's identity and its owning account, and repeated mounts keep the marker and the link. A
 * real folder with files at the mount point is left alone, and switching to image mode mounts the
 * image there instead. Further tests check mounting without an account, unmounting with nothing
 * mounted, parsing of the kernel's mountinfo lines, and resolving the mount-point setting against
 * the home folder.
 */
#include "DriveTestSupport.h"

#include "drive/MountTable.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "sync/DriveIdentity.h"

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

class FolderDriveTest : public DriveTest {
protected:
    void SetUp() override {
        // The fixture fixes the mode before the base SetUp runs, instead of taking it from a test
        // parameter.
        mode = drive::DriveMode::folder;
        DriveTest::SetUp();
    }
    // The path is resolved so it compares equal to the folder that mountNow reports.
    std::filesystem::path driveFolder() const { return drive::resolvedPath(layout().driveFolder(account)); }
};

TEST_F(FolderDriveTest, LinksTheMountPointToTheAccountsFolder) {
    const auto first = mountNow();
    ASSERT_TRUE(first.folder) << first.failureMessage;
    EXPECT_EQ(*first.folder, driveFolder()); // the engine works on the folder itself, not through the link
    EXPECT_EQ(driveFolder().filename(), "Tarnwick_" + account.text());
    ASSERT_TRUE(std::filesystem::is_symlink(mountPoint()));
    EXPECT_EQ(std::filesystem::read_symlink(mountPoint()), driveFolder());
    // A new drive starts its account without sync history exactly once; the remount below must not
    // add a second entry.
    EXPECT_EQ(accountsStartedWithoutHistory, std::vector<Uuid>{account});
    writeFile(mountPoint() / "through the link.txt", "seen in the folder");
    EXPECT_EQ(readFile(driveFolder() / "through the link.txt"), "seen in the folder");

    unmountNow();
    // symlink_status looks at the link itself, so a dangling link would still count as present.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(mountPoint())));
    EXPECT_FALSE(manager().currentSyncFolderURL());

    ASSERT_TRUE(mountNow().folder);
    EXPECT_EQ(readFile(mountPoint() / "through the link.txt"), "seen in the folder");
    EXPECT_EQ(accountsStartedWithoutHistory.size(), 1u);
}

std::optional<std::string> identityOf(const std::filesystem::path& drive) {
    const auto root = openDriveRoot(drive);
    // The identity is read from the marker at the drive root.
    return SyncEngine::readDriveIdentity(root.get());
}

TEST_F(FolderDriveTest, TheDriveKeepsItsIdentityAndItsLinkAcrossMounts) {
    ASSERT_TRUE(mountNow().folder);
    const auto identity = identityOf(driveFolder());
    ASSERT_TRUE(identity);
    struct stat link {};
    ASSERT_EQ(::lstat(mountPoint().c_str(), &link), 0);

    // Another mount (the tray at the next login, a CLI beside it) changes nothing on either.
    ASSERT_TRUE(mountNow().folder);
    EXPECT_EQ(identityOf(driveFolder()), identity);
    struct stat again {};
    ASSERT_EQ(::lstat(mountPoint().c_str(), &again), 0);
    // The same inode shows that the link was left in place, not deleted and created again.
    EXPECT_EQ(again.st_ino, link.st_ino) << "the mount point link was made anew";

    // A drive made by an earlier version gets its identity at its next mount.
    std::filesystem::remove(driveFolder() / SyncEngine::kDriveMarkerName);
    // With the marker removed, the next mount writes a fresh identity, unlike the one it had
    // before.
    ASSERT_TRUE(mountNow().folder);
    const auto marked = identityOf(driveFolder());
    ASSERT_TRUE(marked);
    EXPECT_NE(marked, identity);
}

// The marker names the account, so no run can take this drive for another account's.
TEST_F(FolderDriveTest, TheMarkerNamesItsAccountAndAnotherAccountsDriveIsRefused) {
    const auto marker = driveFolder() / SyncEngine::kDriveMarkerName;
    const std::string identity = "5B4E3A21-9C8D-4E7F-A6B5-C4D3E2F1A0B9";
    // An old-style marker holds only the identity line.
    writeFile(marker, identity + "\n"); // as an earlier version wrote it
    ASSERT_TRUE(mountNow().folder);
    // Mounting appends the account id as a second line and leaves the identity as it was.
    EXPECT_EQ(readFile(marker), identity + "\n" + account.text() + "\n") << "the identity is kept";
    EXPECT_EQ(manager().driveRootOf(account), driveFolder());
    EXPECT_FALSE(manager().driveRootOf(Uuid::generate()));
    // The sync engine also refuses to run this drive for any account other than the one in its
    // marker.
    EXPECT_THROW(SyncEngine::RunDrive(driveFolder(), Uuid::generate()), Error);
    unmountNow();

    const auto owner = Uuid::generate();
    writeFile(marker, identity + "\n" + owner.text() + "\n"); // copied from another account's drive
    // A marker that names another owner makes the mount fail, and the marker file is not
    // rewritten.
    const auto refused = mountNow();
    EXPECT_FALSE(refused.folder);
    EXPECT_NE(refused.failureMessage.find("belongs to another account (" + owner.text() + ")"),
              std::string::npos)
        << refused.failureMessage;
    EXPECT_EQ(readFile(marker), identity + "\n" + owner.text() + "\n");
}

TEST_F(FolderDriveTest, LeavesAFolderWithFilesAtTheMountPointAlone) {
    writeFile(mountPoint() / "mine.txt", "the user's own file");
    const auto result = mountNow();
    ASSERT_TRUE(result.folder) << result.failureMessage;
    EXPECT_EQ(*result.folder, driveFolder());
    // The mount point already holds the user's files, so no link replaces it, yet the engine is
    // still given the account's folder.
    EXPECT_FALSE(std::filesystem::is_symlink(mountPoint()));
    EXPECT_EQ(readFile(mountPoint() / "mine.txt"), "the user's own file");
    unmountNow();
    EXPECT_EQ(readFile(mountPoint() / "mine.txt"), "the user's own file");
}

TEST_F(FolderDriveTest, SwitchingToImageModeReplacesTheLinkWithTheMountedImage) {
    ASSERT_TRUE(mountNow().folder);
    writeFile(driveFolder() / "folder-mode.txt", "x");
    mode = drive::DriveMode::image;
    const auto image = mountNow();
    ASSERT_TRUE(image.folder) << image.failureMessage;
    // After the switch, the mount point is a real mount listed in the mount table, not a link.
    EXPECT_FALSE(std::filesystem::is_symlink(mountPoint()));
    EXPECT_TRUE(drive::mountAt(drive::readMountTable(), *image.folder));
    EXPECT_TRUE(std::filesystem::exists(driveFolder() / "folder-mode.txt")); // the old folder is kept
    unmountNow();
    EXPECT_FALSE(drive::mountAt(drive::readMountTable(), *image.folder));
}

TEST_F(DriveTest, WithoutACurrentAccountNothingIsCreated) {
    // This manager has no current account, and its history callback fails the test if anything
    // tries to drop history.
    auto manager = std::make_unique<SyncVolumeManager>(SyncVolumeManager::Environment{
        [] { return std::optional<Uuid>(); }, [this] { return std::optional(layout()); },
        [](const Uuid&) { FAIL() << "no history to drop"; }});
    std::optional<DriveMountResult> result;
    manager->mount([&](const DriveMountResult& outcome) { result = outcome; });
    ASSERT_TRUE(runMainQueueUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->folder);
    EXPECT_EQ(result->failureMessage, "No account is in use.");
    // Neither an image file for the fixture's account nor a mount point may be created.
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / ("Tarnwick_" + account.text() + ".img")));
    EXPECT_FALSE(std::filesystem::exists(mountPoint()));
}

TEST_F(DriveTest, UnmountWithNothingMountedStillCompletes) {
    // Unmounting when nothing is attached still completes and leaves no current folder.
    unmountNow();
    EXPECT_FALSE(manager().currentSyncFolderURL());
}

TEST(MountTable, ParsesMountInfoWithEscapesAndOptionalFields) {
    // These are mountinfo lines: optional fields such as "shared:5 master:2" come before the "-"
    // separator, and octal escapes (\040 for a space, \134 for a backslash) are decoded.
    const auto table =
        drive::parseMountInfo("27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                              "45 27 0:40 / /home/ann/My\\040Drive rw,nosuid shared:5 master:2 - fuse.ext4 "
                              "/home/ann/.local/share/Tarnwick/Tarnwick_A.img rw,user_id=0\n"
                              "garbage line\n"
                              "46 27 0:41 / /home/ann/Tarnwick rw - fuse.ext4 /data/a\\134b.img rw\n"
                              "47 27 0:42 / /home/ann/Tarnwick rw - tmpfs tmpfs rw\n");
    // The garbage line is skipped, which leaves four entries.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[1].mountPoint, "/home/ann/My Drive");
    EXPECT_EQ(table[1].fileSystemType, "fuse.ext4");
    EXPECT_EQ(drive::mountsOfImage(table, "/home/ann/.local/share/Tarnwick/Tarnwick_A.img").size(), 1u);
    EXPECT_EQ(table[2].source, "/data/a\\b.img");
    // Two mounts share this path; the last one listed is on top, so it is the one returned.
    EXPECT_EQ(drive::mountAt(table, "/home/ann/Tarnwick")->fileSystemType, "tmpfs"); // the visible one
    // A path that only contains mount points, and is not one itself, has no entry.
    EXPECT_FALSE(drive::mountAt(table, "/home/ann"));
}

class MountPointSettingTest : public IsolatedHomeTest {};

TEST_F(MountPointSettingTest, ResolvesAgainstTheHomeFolder) {
    // Empty or "~" gives the default folder in home; relative settings resolve under home; a
    // trailing slash is dropped; "." and ".." collapse lexically.
    const std::vector<std::pair<std::string, std::filesystem::path>> cases = {
        {"", home() / "Tarnwick"},
        {"~", home() / "Tarnwick"},
        {"~/Drives/Work", home() / "Drives/Work"},
        {"Cloud", home() / "Cloud"},
        {"/srv/tarnwick/", "/srv/tarnwick"},
        {"/srv/./a/../b", "/srv/b"},
    };
    for (const auto& [setting, expected] : cases) {
        UserDefaults::standard().setString(drive::kMountPointKey, setting);
        EXPECT_EQ(drive::configuredMountPoint(), expected) << "setting \"" << setting << "\"";
    }
}

} // namespace
