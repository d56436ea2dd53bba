/*
 * Tests for the local tree walk and for the removal of emptied folders, each in a fresh temporary
 * drive folder under an isolated home with debug logging on. Each test builds a small tree with
 * file system calls and then calls SyncEngine::enumerateLocal or
 * SyncEngine::removeFoldersEmptiedBy. It then checks the listed entries, the paths reported as
 * unknown or skipped, the folders left on disk and the lines written to the debug log. Helpers fix
 * file times, sort listings so walk order does not matter, and let one thread give up root's
 * permission override.
 */
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "sync/LocalTree.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

namespace fs = std::filesystem;

// Sets access and modification time to the same instant; AT_SYMLINK_NOFOLLOW means a link would
// get its own time, not its target's.
void setTime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Orders entries by path only, since the walk gives no fixed order; for listing entries this
// overload is picked over the template below.
std::vector<LocalListingEntry> sorted(std::vector<LocalListingEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path < b.path; });
    return entries;
}

// Sorts plain values by their own ordering, so path lists can be compared against a fixed expected
// vector.
template <typename T> std::vector<T> sorted(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// Drops the calling thread's power to read and search any folder (root's CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), so permissions apply to it as to any user.
void withoutPermissionOverride() {
    // Version 3 reads two data words; pid 0 names the calling thread, so only this thread is
    // changed.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    // Both capability numbers are below 32, so both bits sit in the first word; only the effective
    // set is cleared.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

class LocalTreeTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        // The tests read fp_debug.log, which gets lines only with this switch on.
        UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
        // The drive is made after the isolated home exists and is removed before that home is torn
        // down.
        drive_.emplace();
    }
    void TearDown() override {
        drive_.reset();
        IsolatedHomeTest::TearDown();
    }
    fs::path drive() const { return drive_->path(); }
    std::string log() const { return readFile(dataFolder() / "fp_debug.log"); }

    std::optional<TemporaryFolder> drive_;
};

} // namespace

TEST_F(LocalTreeTest, ListsFilesAndFoldersWithSizesAndTimesLeavingOutSkippedNames) {
    writeFile(drive() / "docs" / "a.txt", "hello");
    setTime(drive() / "docs" / "a.txt", 1700000000, 900000000);
    writeFile(drive() / "old.txt", "x");
    setTime(drive() / "old.txt", -2, 500000000); // 1.5 s before 1970: truncated toward zero
    // Each of these names must be absent from the listing, while the near misses below stay:
    // another case, a longer name, or a folder named Icon with content.
    for (const char* skipped : {".DS_Store", "Icon\r", "Icon?", "(Icon)", "Icon!"})
        writeFile(drive() / skipped, "");
    writeFile(drive() / "icon.png", "12");
    writeFile(drive() / "Iconic.txt", "123");
    writeFile(drive() / "Icon" / "inside.txt", "");
    // A hidden folder and what it holds are left out of the listing, and they are not reported as
    // unknown either.
    writeFile(drive() / ".hidden" / "secret.txt", "");
    fs::create_directory(drive() / "empty");
    setTime(drive() / "empty", 1600000000);
    setTime(drive() / "docs", 1600000001);
    setTime(drive() / "Icon", 1600000002);

    // Folders come back with a trailing slash and size 0, and files come back with their byte
    // count.
    const auto listing = SyncEngine::enumerateLocal(drive());

    // A time of none here means "any time": the test only fixed the times it checks.
    const std::vector<LocalListingEntry> expected = {
        {"Icon/inside.txt", 0, false, std::nullopt},
        {"Iconic.txt", 3, false, std::nullopt},
        {"docs/", 0, true, 1600000001},
        {"docs/a.txt", 5, false, 1700000000},
        {"empty/", 0, true, 1600000000},
        {"icon.png", 2, false, std::nullopt},
        {"old.txt", 1, false, -1},
    };
    auto actual = sorted(listing.entries);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(actual[index].path, expected[index].path);
        EXPECT_EQ(actual[index].size, expected[index].size) << expected[index].path;
        EXPECT_EQ(actual[index].isDirectory, expected[index].isDirectory) << expected[index].path;
        // Only the times the test set are compared; the others may be whatever the file system
        // gave.
        if (expected[index].mtime) {
            EXPECT_EQ(actual[index].mtime, expected[index].mtime) << expected[index].path;
        }
        // Every entry must still carry a time, whether or not its value is checked.
        EXPECT_TRUE(actual[index].mtime.has_value()) << expected[index].path;
    }
    // Skipped names, hidden items and near-miss names add nothing to the unknown paths.
    EXPECT_TRUE(listing.unknownPaths.empty());
}

// Relative paths must come out alike whether or not the root ends in a slash, so the listing holds
// "a/" and "a/b.txt" both times.
TEST_F(LocalTreeTest, ARootWithATrailingSlashGivesTheSamePaths) {
    writeFile(drive() / "a" / "b.txt", "x");
    EXPECT_EQ(sorted(SyncEngine::enumerateLocal(drive()).entries),
              sorted(SyncEngine::enumerateLocal(drive().string() + "/").entries));
}

// Sets up links to a folder and to a file, a named pipe and a top-level lost+found; the lost+found
// deeper down is an ordinary folder.
TEST_F(LocalTreeTest, NeverFollowsLinksAndReportsWhatItCouldNotVouchFor) {
    TemporaryFolder outside;
    writeFile(outside.path() / "elsewhere.txt", "outside");
    writeFile(drive() / "real.txt", "x");
    // The link points outside the drive, so a listed elsewhere.txt would show that the walk
    // followed it.
    fs::create_directory_symlink(outside.path(), drive() / "linked-folder");
    fs::create_symlink(drive() / "real.txt", drive() / "linked-file");
    ASSERT_EQ(::mkfifo((drive() / "pipe").c_str(), 0600), 0);
    fs::create_directories(drive() / "lost+found");
    writeFile(drive() / "sub" / "lost+found" / "kept.txt", "");

    const auto listing = SyncEngine::enumerateLocal(drive());

    std::vector<std::string> paths;
    for (const auto& entry : listing.entries)
        paths.push_back(entry.path);
    // Only the regular file and the nested folder chain are listed; nothing comes from the outside
    // folder or through the links.
    EXPECT_EQ(sorted(paths),
              (std::vector<std::string>{"real.txt", "sub/", "sub/lost+found/", "sub/lost+found/kept.txt"}));
    // The top-level lost+found is unknown but is not a link or special file, so it is absent from
    // the next list.
    EXPECT_EQ(sorted(listing.unknownPaths),
              (std::vector<std::string>{"linked-file", "linked-folder", "lost+found/", "pipe"}));
    EXPECT_EQ(sorted(listing.skippedLinksAndSpecialFiles),
              (std::vector<std::string>{"linked-file", "linked-folder", "pipe"}));
    // The log line carries the count of the three skipped items.
    EXPECT_NE(log().find("[Sync] skipped 3 symbolic link(s) or special file(s) on the drive"),
              std::string::npos);
}

// A name with a byte that is not valid UTF-8 is left out together with anything below it, and only
// that top name is reported.
TEST_F(LocalTreeTest, NamesThatAreNotUtf8AreLeftOutAsUnknownWithALogLine) {
    writeFile(drive() / "ok.txt", "x");
    writeFile(drive() / "caf\xE9.txt", "latin-1 name");
    writeFile(drive() / "dir\xFF" / "inner.txt", "below a latin-1 name");

    const auto listing = SyncEngine::enumerateLocal(drive());

    // inner.txt is absent because the walk does not go into a folder whose own name was rejected.
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].path, "ok.txt");
    EXPECT_EQ(sorted(listing.unknownPaths), (std::vector<std::string>{"caf\xE9.txt", "dir\xFF"}));
    // The log shows the bad byte escaped as hex inside the quoted path.
    EXPECT_NE(log().find("[Sync] left out local item with a name that is not UTF-8 path=\"caf\\xE9.txt\""),
              std::string::npos);
}

// The empty path in unknownPaths stands for the root itself, so nothing anywhere in the tree is
// vouched for.
TEST_F(LocalTreeTest, AnUnreadableRootVouchesForNothing) {
    const auto listing = SyncEngine::enumerateLocal(drive() / "missing");
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_EQ(listing.unknownPaths, std::vector<std::string>{""});
}

// The folder's own entry could be read, so it is listed; its contents could not, so it is also
// unknown.
TEST_F(LocalTreeTest, AnUnreadableFolderIsListedAndReported) {
    writeFile(drive() / "locked" / "inner.txt", "x");
    fs::permissions(drive() / "locked", fs::perms::none);

    LocalListing listing;
    // Root reads every folder; capabilities are per thread, so one thread gives up that power.
    std::thread([&] {
        withoutPermissionOverride();
        listing = SyncEngine::enumerateLocal(drive());
    }).join();
    // Access is given back before any check, so a failed assertion cannot leave a folder that the
    // temporary folder cannot delete.
    fs::permissions(drive() / "locked", fs::perms::owner_all);

    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].path, "locked/");
    EXPECT_EQ(listing.unknownPaths, std::vector<std::string>{"locked/"});
    EXPECT_NE(log().find("[Sync] could not read local folder path=\"locked/\""), std::string::npos);
}

TEST_F(LocalTreeTest, RemovesOnlyTheFoldersTheRemovedFilesLeftEmptyChildrenFirst) {
    // What the run removed is already gone; the paths say where it was.
    writeFile(drive() / "junk" / ".DS_Store", "");
    writeFile(drive() / "junk" / "Thumbs.db", "");
    fs::create_directories(drive() / "outer" / "inner");
    writeFile(drive() / "outer" / "inner" / "desktop.ini", "");
    writeFile(drive() / "kept" / "file.txt", "x");
    writeFile(drive() / "kept-hidden" / ".profile", "x");
    fs::create_directories(drive() / "parent" / "made-by-the-user");
    fs::create_directories(drive() / "New Folder");
    fs::create_directories(drive() / "nested" / "@TarnVault");
    writeFile(drive() / "user-junk" / "Thumbs.db", "");
    TemporaryFolder outside;
    fs::create_directories(outside.path() / "empty-outside");
    fs::create_directory_symlink(outside.path(), drive() / "link");

    // Only the parents of these paths are candidates, taken from the deepest up. Each is removed
    // only if nothing but junk such as .DS_Store, Thumbs.db or desktop.ini remains in it, and that
    // junk goes with it.
    SyncEngine::removeFoldersEmptiedBy(
        drive(), {"junk/a.txt", "outer/inner/b.txt", "kept/c.txt", "kept-hidden/d.txt", "parent/gone/e.txt",
                  "nested/@TarnVault/f.txt", "link/empty-outside/g.txt", "top-level.txt"});

    // outer goes too: once inner, which held only desktop.ini, is removed, outer is empty.
    for (const char* gone : {"junk", "outer"})
        EXPECT_FALSE(fs::exists(drive() / gone)) << gone;
    // parent stays because made-by-the-user remains in it, and New Folder and user-junk stay
    // because no removed path lies in them. nested/@TarnVault stays even though it is empty, and
    // the link is not followed, so the empty folder outside it survives.
    for (const char* kept : {"kept/file.txt", "kept-hidden/.profile", "parent/made-by-the-user", "New Folder",
                             "nested/@TarnVault", "user-junk/Thumbs.db", "link"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(drive() / kept))) << kept;
    EXPECT_TRUE(fs::exists(outside.path() / "empty-outside"));
    // The drive root stays even though top-level.txt was directly in it.
    EXPECT_TRUE(fs::exists(drive()));
}
