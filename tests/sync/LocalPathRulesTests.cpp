/*
 * Checks the sync engine's path rules: which local names are skipped, how remote paths lose their
 * leading ./ and slashes, which listing paths are accepted, and how a remote path becomes a file
 * location below the drive root, refusing .., NUL and links on the way.
 */
#include "platform/Error.h"
#include "support/TestSupport.h"
#include "sync/LocalPathRules.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::SyncEngine;

TEST(LocalNames, SkipsDotNamesAndIconFilesOnly) {
    struct Case {
        std::string name;
        bool skipped;
    };
    // Only the capitalised word Icon is skipped, alone or with punctuation, guillemets or a
    // carriage return around it. Lowercase, letters or digits directly against it, or a space and
    // another word keep the name, as does an empty one.
    const Case cases[] = {
        {".DS_Store", true}, {".@TarnVault", true},  {"Icon\r", true},      {"Icon", true},
        {"Icon?", true},     {"(Icon)", true},       {"Icon!", true},       {"\u00abIcon\u00bb", true},
        {"Icon\rx", true},   {"icon.png", false},    {"Iconic.txt", false}, {"icon", false},
        {"My Icon", false},  {"\u00c9Icon", false},  {"Icon2", false},      {"notes.txt", false},
        {"", false},         {"Icon \u00e9", false},
    };
    for (const auto& item : cases)
        EXPECT_EQ(shouldSkipLocalName(item.name), item.skipped) << item.name;
}

TEST(RemotePathNormalisation, RemovesLeadingDotSlashesThenSlashesOnly) {
    // /./a shows the order: no leading ./ is found while the slash comes first, then the slash
    // goes, leaving ./a. .. and a trailing slash are left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"././a/b", "a/b"}, {"//a", "a"}, {"/./a", "./a"}, {"a/../b", "a/../b"}, {"dir/", "dir/"}, {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(normalizeRemotePath(input), expected) << input;
}

TEST(ListingPathSafety, RejectsDotDotDotEmptyComponentsAndNul) {
    struct Case {
        std::string path;
        bool isDirectory;
        bool safe;
    };
    // A trailing slash is right only on a directory, and only one. ... and ..a are ordinary names,
    // while ., .., empty components and NUL are refused.
    const Case cases[] = {
        {"a/b.txt", false, true}, {"dir/", true, true},
        {"..", false, false},     {"a/../b", false, false},
        {"a/./b", false, false},  {"a//b", false, false},
        {"file/", false, false},  {"dir//", true, false},
        {"", false, false},       {std::string("a\0b", 3), false, false},
        {"...", false, true},     {"..a", false, true},
    };
    for (const auto& item : cases)
        EXPECT_EQ(isSafeListingPath(item.path, item.isDirectory), item.safe) << item.path;
}

TEST(LocalFileLocation, DropsDotAndSlashComponentsButNeverLeavesTheDrive) {
    test::TemporaryFolder drive;
    const auto root = drive.path();
    // Dot components, empty components and a trailing slash are dropped, and an empty path gives
    // the root itself.
    EXPECT_EQ(localFileURL(root, "docs/./a.txt/"), root / "docs" / "a.txt");
    EXPECT_EQ(localFileURL(root, "/x//y"), root / "x" / "y");
    EXPECT_EQ(localFileURL(root, ""), root);
    // a/.. would stay inside the drive yet is still refused, so any .. component throws, not only
    // one that leaves.
    const std::string escapingPaths[] = {"../etc/passwd", "a/../../x", "a/..", std::string("a\0b", 3)};
    for (const auto& escaping : escapingPaths)
        EXPECT_THROW(localFileURL(root, escaping), Error) << escaping;
}

TEST(LocalFileLocation, RefusesAFolderOnTheWayThatIsASymbolicLink) {
    test::TemporaryFolder drive, outside;
    std::filesystem::create_directories(drive.path() / "real");
    std::filesystem::create_directory_symlink(outside.path(), drive.path() / "real" / "link");

    // A link in the middle is refused even when nothing exists beyond it. A link as the last
    // component is returned as it is, and a missing folder on the way is accepted.
    EXPECT_THROW(localFileURL(drive.path(), "real/link/file.txt"), Error);
    EXPECT_THROW(localFileURL(drive.path(), "real/link/new/file.txt"), Error);
    EXPECT_EQ(localFileURL(drive.path(), "real/link"), drive.path() / "real" / "link");
    EXPECT_EQ(localFileURL(drive.path(), "real/missing/file.txt"),
              drive.path() / "real" / "missing" / "file.txt");
}
