/*
 * Runs the command-line tool as separate processes against a real drive and checks its output,
 * exit status and effects. mount creates or adopts the drive, a new image removes the account's
 * sync journal, and unmount detaches it. Folder mode links the mount point, and remove-local-data
 * needs a second confirmation when files have not reached the server. Each test reads the mount
 * table directly to see what stayed mounted after the process ended.
 */
#include "DriveTestSupport.h"
#include "cli/CliRunner.h"

#include "drive/MountTable.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <nlohmann/json.hpp>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// The commands run as separate processes, as a user runs them: each one is a new process that finds
// the drive an earlier one mounted.
class DriveCommandTest : public DriveTest {
protected:
    // Resolves the mount point before comparing it with table entries. A count above one would
    // mean the drive is mounted twice.
    size_t mountsAtMountPoint() const {
        const auto table = drive::readMountTable();
        return std::count_if(table.begin(), table.end(), [&](const drive::MountEntry& entry) {
            return entry.mountPoint == drive::resolvedPath(mountPoint());
        });
    }
    bool mountedAtMountPoint() const { return mountsAtMountPoint() > 0; }
};

TEST_F(DriveCommandTest, MountAndUnmountTheImageDriveAcrossProcesses) {
    ASSERT_TRUE(drive::fuseAvailable());
    const auto listed = runCli({"accounts", "list", "--json"}); // creates the first account
    ASSERT_EQ(listed.exitStatus, 0) << listed.standardError;
    // The journal path is built from the id that the JSON listing gives for the first account.
    const auto journal =
        dataFolder() /
        ("sync_journal_" + nlohmann::json::parse(listed.standardOutput).at(0).at("id").get<std::string>() +
         ".json");
    writeFile(journal, "{}"); // history from before this drive existed

    const auto mounted = runCli({"mount"});
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.standardError;
    EXPECT_EQ(mounted.standardOutput,
              "Drive mounted at " + drive::resolvedPath(mountPoint()).string() + "\n");
    EXPECT_TRUE(mountedAtMountPoint());             // the drive outlives the command
    EXPECT_FALSE(std::filesystem::exists(journal)); // a new drive starts without history
    writeFile(journal, "{}");
    writeFile(mountPoint() / "kept.txt", "on the drive");

    // A second mount in a new process finds the drive the first one left mounted.
    const auto again = runCli({"mount"});
    EXPECT_EQ(again.exitStatus, 0) << again.standardError;
    EXPECT_EQ(mountsAtMountPoint(), 1u); // found and adopted, not mounted a second time
    EXPECT_EQ(readFile(mountPoint() / "kept.txt"), "on the drive");

    const auto unmounted = runCli({"unmount"});
    EXPECT_EQ(unmounted.exitStatus, 0) << unmounted.standardError;
    EXPECT_EQ(unmounted.standardOutput, "Drive unmounted.\n");
    EXPECT_FALSE(mountedAtMountPoint());
    // Mounting after an unmount reuses the existing image, so both the file and the journal
    // remain.
    ASSERT_EQ(runCli({"mount"}).exitStatus, 0);
    EXPECT_EQ(readFile(mountPoint() / "kept.txt"), "on the drive");
    EXPECT_TRUE(std::filesystem::exists(journal)); // an existing drive keeps its history
}

TEST_F(DriveCommandTest, FolderModeAndFailuresAreReported) {
    UserDefaults::standard().setString(drive::kDriveModeKey, "folder");
    const auto mounted = runCli({"mount"});
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.standardError;
    // In folder mode the mount point is a symbolic link rather than a mount.
    EXPECT_TRUE(std::filesystem::is_symlink(mountPoint()));

    UserDefaults::standard().setString(drive::kDriveModeKey, "image");
    // An image mount at a folder that already holds a file is refused, and the file stays where it
    // is.
    UserDefaults::standard().setString(drive::kMountPointKey, (home() / "occupied").string());
    writeFile(home() / "occupied" / "mine.txt", "x");
    const auto refused = runCli({"mount"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.standardError.find("is not an empty folder"), std::string::npos)
        << refused.standardError;
}

TEST_F(DriveCommandTest, RemovingLocalDataAsksAgainForFilesTheServerLacks) {
    ASSERT_TRUE(drive::fuseAvailable());
    ASSERT_EQ(runCli({"accounts", "list"}).exitStatus, 0); // creates the first account
    ASSERT_EQ(runCli({"mount"}).exitStatus, 0);
    writeFile(mountPoint() / "draft.txt", "saved while offline");
    const auto images = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(dataFolder()))
            if (entry.path().extension() == ".img")
                found.push_back(entry.path());
        return found;
    };
    ASSERT_EQ(images().size(), 1u);

    // Without --yes nothing is removed, and the error says how to confirm.
    const auto unconfirmed = runCli({"remove-local-data"});
    EXPECT_EQ(unconfirmed.exitStatus, 1);
    EXPECT_NE(unconfirmed.standardError.find("add --yes"), std::string::npos) << unconfirmed.standardError;

    // One --yes is not enough while draft.txt has not reached the server: the image, the mount and
    // the file all stay.
    const auto once = runCli({"remove-local-data", "--yes"});
    EXPECT_EQ(once.exitStatus, 1);
    EXPECT_NE(once.standardError.find("1 file on the drive has not reached the server yet: \"draft.txt\""),
              std::string::npos)
        << once.standardError;
    EXPECT_EQ(images().size(), 1u);
    EXPECT_EQ(readFile(mountPoint() / "draft.txt"), "saved while offline");

    // A second --yes confirms removal despite the unsynced file. The image is deleted, the drive
    // unmounted and the cleanup recorded in the defaults.
    const auto twice = runCli({"remove-local-data", "--yes", "--yes"});
    EXPECT_EQ(twice.exitStatus, 0) << twice.standardError;
    EXPECT_EQ(twice.standardOutput, "Done. Local data removed and sync disabled.\n");
    EXPECT_TRUE(images().empty());
    EXPECT_FALSE(mountedAtMountPoint());
    EXPECT_TRUE(UserDefaults::standard().boolForKey("Tarnwick.didPreUninstallCleanup"));
}

} // namespace
