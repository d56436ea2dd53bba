// The sidebar entry in the GTK bookmarks file and KDE's places file of an isolated home.
#include "DriveTestSupport.h"

#include "drive/DriveSidebar.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

class DriveSidebarTest : public DriveTest {
protected:
    void SetUp() override {
        // Mode and name are set before the base SetUp. The name has a space, so the URI has to
        // encode it.
        mode = drive::DriveMode::folder;
        mountPointName = "My Drive";
        DriveTest::SetUp();
        UserDefaults::standard().setString(drive::kMountPointKey, mountPoint().string());
    }
    fs::path bookmarks() const { return home() / "config/gtk-3.0/bookmarks"; }
    fs::path places() const { return home() / "data/user-places.xbel"; }
    // The space in "My Drive" appears as %20 in the bookmark URI.
    std::string expectedUri() const { return "file://" + home().string() + "/My%20Drive"; }
};

TEST_F(DriveSidebarTest, AnUnmountedDriveIsNotAddedAnywhere) {
    EXPECT_EQ(DriveSidebar::addTarnwickToFinderSidebar(manager()),
              "Drive not mounted. Use Remount drive first.");
    EXPECT_FALSE(fs::exists(bookmarks()));
}

TEST_F(DriveSidebarTest, TheMountPointJoinsTheBookmarksOnceKeepingTheUsersLines) {
    // The user's file has no final newline, yet the added line must still start on a line of its
    // own.
    writeFile(bookmarks(), "file:///home/someone/Music Music\nsftp://example.org/ Server");
    ::chmod(bookmarks().c_str(), 0644);
    ASSERT_TRUE(mountNow().folder);

    EXPECT_EQ(DriveSidebar::addTarnwickToFinderSidebar(manager()),
              "Added to file manager sidebar. It will appear in Save and Open dialogs.");
    EXPECT_EQ(readFile(bookmarks()),
              "file:///home/someone/Music Music\nsftp://example.org/ Server\n" + expectedUri() + "\n");
    struct stat status {};
    ASSERT_EQ(::stat(bookmarks().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u) << "other programs read the file as before";

    // A second add finds the entry already there and reports failure instead of adding it again.
    EXPECT_EQ(DriveSidebar::addTarnwickToFinderSidebar(manager()),
              "Could not add to sidebar (it may already be there, or see error 1).");
    // A relative path is refused with -2.
    EXPECT_EQ(DriveSidebar::addPathToFinderFavorites("relative/path"), -2);
}

TEST_F(DriveSidebarTest, KdePlacesGetAnEntryWhenTheFileExists) {
    writeFile(places(), "<?xml version=\"1.0\"?>\n<xbel>\n <bookmark href=\"file:///home\"/>\n</xbel>\n");
    ASSERT_TRUE(mountNow().folder);
    // With a places file present, the entry goes in before the closing xbel tag, with the folder
    // name as its title. 0 means added, and 1 on the second call means already there.
    EXPECT_EQ(DriveSidebar::addPathToFinderFavorites((home() / "My Drive").c_str()), 0);
    const auto content = readFile(places());
    EXPECT_NE(content.find("<bookmark href=\"" + expectedUri() + "\">\n  <title>My Drive</title>"),
              std::string::npos)
        << content;
    EXPECT_TRUE(content.ends_with("</bookmark>\n</xbel>\n")) << content;
    EXPECT_EQ(DriveSidebar::addPathToFinderFavorites((home() / "My Drive").c_str()), 1);
}

} // namespace
} // namespace tarnwick::test
