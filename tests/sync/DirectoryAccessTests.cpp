/*
 * Checks that both directory openers accept the same paths below a drive root, the root itself
 * included, and refuse a symbolic link, any climb above the root and a missing folder.
 */
#include "support/TestSupport.h"
#include "sync/DirectoryAccess.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(DirectoryAccess, OpensFoldersBelowTheRootButNeverThroughALinkOrUpwards) {
    test::TemporaryFolder drive, outside;
    std::filesystem::create_directories(drive.path() / "a" / "b");
    std::filesystem::create_directory_symlink(outside.path(), drive.path() / "a" / "link");
    const FileDescriptor root = openDriveRoot(drive.path());
    ASSERT_TRUE(root);

    // Each case runs against both functions, so they must agree; a trailing slash and . components
    // count as inside.
    for (const auto open : {openDirectoryBeneath, openDirectoryBeneathStepwise}) {
        for (const char* inside : {"", "a", "a/b/", "a/./b"})
            EXPECT_TRUE(open(root.get(), inside)) << inside;
        for (const char* escaping : {"a/link", "a/link/", "..", "a/../..", "missing"})
            EXPECT_FALSE(open(root.get(), escaping)) << escaping;
    }
}
