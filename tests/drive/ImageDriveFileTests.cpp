// What the sync engine does to files on a real fuse2fs image, where the file system refuses some
// calls that a folder drive accepts.
#include "DriveTestSupport.h"

#include "drive/DriveTools.h"
#include "sync/DriveFiles.h"
#include "sync/DriveTrash.h"
#include "sync/FolderRemoteClient.h"
#include "sync/LocalTree.h"
#include "sync/RacyEntries.h"
#include "sync/SyncPlanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

class ImageDriveFileTest : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        // A failed ASSERT in SetUp skips the test body, so no test runs without a mounted drive.
        ASSERT_TRUE(drive::fuseAvailable()) << "FUSE (/dev/fuse, fuse2fs, fusermount3, e2fsprogs) is needed";
        const auto mounted = mountNow();
        ASSERT_TRUE(mounted.folder) << mounted.failureMessage;
        root = *mounted.folder;
    }

    std::filesystem::path root;
};

TEST_F(ImageDriveFileTest, AConflictCopyIsMadeWithoutReplacingAnExistingName) {
    writeFile(root / "notes/plan.txt", "local edit");
    writeFile(root / "notes/taken.txt", "someone else's file");
    const SyncEngine::DriveFileLocation location(root, "notes/plan.txt", false);

    // moveAsideTo refuses an existing name and returns false, leaving both files as they were.
    EXPECT_FALSE(location.moveAsideTo("taken.txt"));
    EXPECT_EQ(readFile(root / "notes/taken.txt"), "someone else's file");
    EXPECT_EQ(readFile(root / "notes/plan.txt"), "local edit");

    EXPECT_TRUE(location.moveAsideTo("plan (conflicted copy).txt"));
    EXPECT_EQ(readFile(root / "notes/plan (conflicted copy).txt"), "local edit");
    EXPECT_FALSE(std::filesystem::exists(root / "notes/plan.txt"));
}

TEST_F(ImageDriveFileTest, AFolderMovesAsideWithoutReplacingAnExistingName) {
    writeFile(root / "photos/1.jpg", "a photo");
    writeFile(root / "photos (taken)/kept.txt", "someone else's folder");
    const SyncEngine::DriveFileLocation location(root, "photos", false);

    // The same refusal holds when the item is a folder and the name belongs to another folder.
    EXPECT_FALSE(location.moveAsideTo("photos (taken)"));
    EXPECT_EQ(readFile(root / "photos (taken)/kept.txt"), "someone else's folder");
    EXPECT_TRUE(location.moveAsideTo("photos (conflicted copy)"));
    EXPECT_EQ(readFile(root / "photos (conflicted copy)/1.jpg"), "a photo");
}

TEST_F(ImageDriveFileTest, ARemovedFileGoesToTheTrashAtTheDrivesTopWhichTheListingSkips) {
    writeFile(root / "docs/old.txt", "restorable");
    writeFile(root / "old.txt", "another of the same name");
    SyncEngine::DriveTrash trash(root);
    // The second argument is the path written into the trash's info file.
    trash.moveToTrash(SyncEngine::DriveFileLocation(root, "docs/old.txt", false), "docs/old.txt");
    trash.moveToTrash(SyncEngine::DriveFileLocation(root, "old.txt", false), "old.txt");

    const auto folder = root / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(trash.folder(), folder);
    EXPECT_EQ(readFile(folder / "files/old.txt"), "restorable");
    // Both trashed files are named old.txt, so the second gets a .2 suffix in the files and info
    // folders alike.
    EXPECT_EQ(readFile(folder / "files/old.txt.2"), "another of the same name");
    // Relative to the drive's top, as a trash there names its files.
    EXPECT_NE(readFile(folder / "info/old.txt.trashinfo").find("\nPath=docs/old.txt\n"), std::string::npos);
    EXPECT_NE(readFile(folder / "info/old.txt.2.trashinfo").find("\nPath=old.txt\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root / "docs/old.txt"));

    std::vector<std::string> listed;
    for (const auto& entry : SyncEngine::enumerateLocal(root).entries)
        listed.push_back(entry.path);
    // The listing shows folders with a trailing slash and leaves out the trash folder, so only
    // docs/ remains once both files are trashed.
    EXPECT_EQ(listed, std::vector<std::string>{"docs/"});
}

TEST_F(ImageDriveFileTest, ATrashFullOfOneNameStillTakesTheFile) {
    SyncEngine::DriveTrash trash(root);
    writeFile(root / "first.txt", "makes the trash");
    trash.moveToTrash(SyncEngine::DriveFileLocation(root, "first.txt", false), "first.txt");
    const auto info = trash.folder() / "info";
    // Fills the info folder with b, b.2 and so on up to b.1000, so every numbered name up to 1000
    // is taken before b is trashed.
    for (int number = 1; number <= 1000; ++number)
        writeFile(info / ("b" + (number == 1 ? std::string() : "." + std::to_string(number)) + ".trashinfo"),
                  "");
    writeFile(root / "b", "deleted once more");

    trash.moveToTrash(SyncEngine::DriveFileLocation(root, "b", false), "b");
    EXPECT_FALSE(std::filesystem::exists(root / "b"));
    std::vector<std::string> kept;
    for (const auto& item : std::filesystem::directory_iterator(trash.folder() / "files"))
        if (item.path().filename() != "first.txt")
            kept.push_back(readFile(item.path()));
    // Only the content is checked: every trashed file except first.txt holds the text of the last
    // b.
    EXPECT_EQ(kept, std::vector<std::string>{"deleted once more"});
}

// fuse2fs shows whole seconds only, change time included, so a same-size rewrite within the second
// leaves every fact the drive shows as it was: only the content tells.
TEST_F(ImageDriveFileTest, ARewriteWithinTheSecondThatNoTimeShowsIsFoundByItsContent) {
    // One fixed whole-second time is used for both access and modification time, so the two writes
    // cannot differ in either.
    constexpr std::int64_t kSecond = 1'700'000'000;
    const auto put = [this](const char* content) {
        writeFile(root / "a.txt", content);
        const timespec times[2] = {{kSecond, 0}, {kSecond, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a.txt").c_str(), times, 0), 0);
    };
    const SyncEngine::DriveFileLocation location(root, "a.txt", false);
    std::optional<std::pair<std::string, LocalFileIdentity>> recorded;
    LocalListing rewritten;
    // The rewrite must land in the second of the first write's change time; the clock may tick between.
    for (int attempt = 0; attempt < 20; ++attempt) {
        put("v1");
        // Hashes v1 and records the identity the file showed while it was hashed.
        recorded = location.contentHash();
        ASSERT_TRUE(recorded);
        put("v2");
        rewritten = SyncEngine::enumerateLocal(root);
        // An equal identity means the change time stayed in the same second. Since "v1" and "v2"
        // are both 2 bytes, nothing the drive shows tells v2 from v1.
        if (location.identity() == recorded->second)
            break;
    }
    ASSERT_EQ(location.identity(), recorded->second) << "the rewrite never fell in the same second";
    auto entry = recorded->second.journalEntry();
    // A run start equal to the file's time marks the journal entry as racy, so it is checked again
    // by content.
    entry.racyRunStart = kSecond;
    entry.contentHash = recorded->first;
    const Journal journal{{"a.txt", entry}};

    TemporaryFolder serverFolder;
    test::FolderRemoteClient server(serverFolder.path());
    const auto changes =
        SyncEngine::recheckRacyEntries(journal, rewritten, RemoteListing{}, server, {root, "", false});
    EXPECT_EQ(changes.onDrive, std::unordered_set<std::string>{"a.txt"});
    // The server lists a.txt at 2 bytes and kSecond. The plan also gets the recheck result as its
    // last argument, and it must upload a.txt.
    const auto plan = SyncEngine::planSync(RemoteListing{{{"a.txt", 2, false, kSecond}}, {}}, rewritten,
                                           journal, false, changes);
    ASSERT_EQ(plan.uploads.size(), 1u);
    EXPECT_EQ(plan.uploads[0].path, "a.txt");
}

} // namespace
