#include "remote/ftps/UploadSnapshot.h"

#include "platform/ChildProcess.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>

namespace tarnwick::ftps {
namespace {

std::string patterned(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t index = 0; index < size; ++index)
        content[index] = static_cast<char>((index * 131) % 251);
    return content;
}

// What another process (curl, here cat) reads from the snapshot's path.
std::string readByAnotherProcess(const UploadSnapshot& snapshot) {
    ChildProcessRequest request;
    request.arguments = {"/bin/cat", snapshot.path()};
    const auto result = runChildProcess(request);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return result.standardOutput;
}

// Larger than the pipe, so the file grows while the snapshot is still being read.
TEST(UploadSnapshot, AFileThatGrowsWhileSentGivesExactlyTheSizeTakenAtTheStart) {
    const test::TemporaryFolder folder;
    const auto file = folder.path() / "growing.bin";
    const auto content = patterned(3 * 1024 * 1024 + 5);
    test::writeFile(file, content);

    const UploadSnapshot snapshot(file, UploadSnapshot::sizeOf(file));
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(512 * 1024, 'X');

    EXPECT_TRUE(readByAnotherProcess(snapshot) == content) << "the bytes sent are the file's first 3 MiB + 5";
}

// Larger than the pipe, so the feed cannot have read it all before the cut: it ends at the cut or at
// what the pipe already held, a prefix either way, never the size taken at the start.
TEST(UploadSnapshot, AFileThatShrinksEndsEarlyAndAnEmptyFileSendsNothing) {
    const test::TemporaryFolder folder;
    const auto file = folder.path() / "shrinking.bin";
    const auto content = patterned(4 * 1024 * 1024);
    test::writeFile(file, content);
    const UploadSnapshot shrinking(file, static_cast<std::int64_t>(content.size()));
    std::filesystem::resize_file(file, 4);
    const auto sent = readByAnotherProcess(shrinking);
    EXPECT_GE(sent.size(), 4u);
    EXPECT_LT(sent.size(), content.size());
    EXPECT_TRUE(content.starts_with(sent)) << "the bytes sent are the file's own first bytes";

    test::writeFile(file, "");
    const UploadSnapshot empty(file, 0);
    EXPECT_EQ(readByAnotherProcess(empty), "");
}

TEST(UploadSnapshot, AMissingFileFailsAndASnapshotNobodyReadsEndsPromptly) {
    EXPECT_THROW(UploadSnapshot("/nonexistent/file", 1), Error);
    EXPECT_THROW(UploadSnapshot::sizeOf("/nonexistent/file"), Error);
    const test::TemporaryFolder folder;
    test::writeFile(folder.path() / "big", patterned(4 * 1024 * 1024));
    const UploadSnapshot unread(folder.path() / "big", 4 * 1024 * 1024); // its end must not hang
}

} // namespace
} // namespace tarnwick::ftps
