/*
 * Tests for writing a file atomically and reading a whole file: a replacement lands whole, gets
 * mode 0600 whatever the old file had, and leaves no temporary beside it; a failed write throws
 * Error and leaves the folder as it was; a read keeps every byte and gives none for a missing
 * file.
 */
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

#include <sys/stat.h>

using namespace tarnwick;

TEST(AtomicFile, ReplacesTheWholeFileWithAPrivateOne) {
    test::TemporaryFolder folder;
    const auto target = folder.path() / "accounts.json";
    // The old content is longer than the new, so any leftover tail would show, and the 0644 mode
    // shows that the 0600 comes from the write and not from the old file.
    test::writeFile(target, "old content that is longer than the new one");
    ::chmod(target.c_str(), 0644);
    writeFileAtomically(target, "new");
    EXPECT_EQ(test::readFile(target), "new");
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
        << "no temporary left behind";
}

TEST(AtomicFile, AFailedWriteThrowsAndLeavesNothing) {
    test::TemporaryFolder folder;
    EXPECT_THROW(writeFileAtomically(folder.path() / "missing" / "file", "x"), Error);
    const auto target = folder.path() / "file";
    // The first call fails because the parent folder is missing; this one fails at the rename. The
    // count of one afterwards means only this folder remains and no temporary was left.
    std::filesystem::create_directory(target); // renaming a file over a folder fails
    EXPECT_THROW(writeFileAtomically(target, "x"), Error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AtomicFile, ReadsWholeFilesAndReportsMissingOnes) {
    test::TemporaryFolder folder;
    // The length constructor keeps the embedded NUL byte, which the C-string constructor would
    // stop at, so the read must return all 5 bytes.
    std::string binary("a\0b\nc", 5);
    test::writeFile(folder.path() / "data", binary);
    EXPECT_EQ(readWholeFile(folder.path() / "data"), binary);
    EXPECT_FALSE(readWholeFile(folder.path() / "none"));
}
