// What the SFTP client builds and reads as text: shell quoting, "df" output, names and paths.
#include "platform/ChildProcess.h"
#include "remote/sftp/DiskFreeParser.h"
#include "remote/sftp/SftpPaths.h"
#include "remote/sftp/ShellQuoting.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(ShellQuoting, PathsGoInsideSingleQuotesWithApostrophesSpelledOut) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain/path.txt", "'plain/path.txt'"},
        {"\xC3\xA9 b", "'\xC3\xA9 b'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"back\\slash $HOME `x` $(y) \"q\" *", "'back\\slash $HOME `x` $(y) \"q\" *'"},
        {"", "''"},
    };
    for (const auto& [path, quoted] : cases)
        EXPECT_EQ(shellQuotePath(path), quoted) << path;
}

// The word must read back as the same bytes in every shell a server may give an account.
TEST(ShellQuoting, DashAndBashReadTheQuotedWordBackByteForByte) {
    const std::string awkward =
        "a\\x41b $'c' it's \"q\" `id` $(id) ${HOME} *?[ ] \\ \t\n\r\x01\x7f \xC3\xA9 -n";
    for (const char* shell : {"/bin/dash", "/bin/bash"}) {
        SCOPED_TRACE(shell);
        ChildProcessRequest request;
        request.arguments = {shell, "-c", "printf '%s' " + shellQuotePath(awkward)};
        const auto result = runChildProcess(request);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.standardOutput, awkward);
    }
}

TEST(ShellQuoting, OnlyNonAsciiPathsNeedTheCommandFallback) {
    EXPECT_FALSE(needsSSHFallback("/home/ann/plain name's.txt"));
    EXPECT_TRUE(needsSSHFallback("/home/ann/caf\xC3\xA9"));
    EXPECT_TRUE(needsSSHFallback("\x80"));
}

TEST(DiskFreeOutput, TotalAndUsedComeFromTheSecondLineInKibibytes) {
    const std::string header = "Filesystem     1K-blocks  Used Available Use% Mounted on\n";
    EXPECT_EQ(parseDiskFreeOutput(header + "/dev/sda1 1000 400 600 40% /\n"),
              (RemoteDiskSpace{409600, 1024000}));
    EXPECT_EQ(parseDiskFreeOutput("\n  \n" + header + "\n tmpfs 10 1 9 10% /tmp"),
              (RemoteDiskSpace{1024, 10240}));
    EXPECT_EQ(parseDiskFreeOutput(header), std::nullopt);
    EXPECT_EQ(parseDiskFreeOutput(header + "/dev/sda1 0 0 0 - /\n"), std::nullopt);
    EXPECT_EQ(parseDiskFreeOutput(header + "/dev/sda1 1000 400 full\n"), std::nullopt);
    EXPECT_EQ(parseDiskFreeOutput(header + "x 9223372036854775807 1 1 1% /\n"), std::nullopt);
    EXPECT_EQ(parseDiskFreeOutput("This service allows sftp connections only.\n"), std::nullopt);
}

TEST(RemoteEntryNames, OnlyPlainValidUtf8NamesReachTheSyncEngine) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain.txt", true},
        {"two  spaces", true},
        {"line\nbreak", true},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {std::string("a\0b", 3), false},
        {"latin1 \xE9", false},
        {"overlong \xC0\xAF", false},
        {"surrogate \xED\xA0\x80", false},
        {"cut \xE2\x82", false},
    };
    for (const auto& [name, usable] : cases)
        EXPECT_EQ(sftp_paths::isUsableEntryName(name), usable) << name;
}

TEST(RemotePathParts, ParentsChildrenAndTemporaryNames) {
    EXPECT_EQ(sftp_paths::parentDirectory("/a/b/c.txt"), "/a/b");
    EXPECT_EQ(sftp_paths::parentDirectory("/c.txt"), "/");
    EXPECT_EQ(sftp_paths::parentDirectory("c.txt"), "");
    EXPECT_EQ(sftp_paths::child("", "x"), "x");
    EXPECT_EQ(sftp_paths::child("/", "x"), "/x");
    EXPECT_EQ(sftp_paths::child("a/b", "x"), "a/b/x");

    const auto server = sftp_paths::serverTemporaryFile();
    EXPECT_EQ(server.rfind("/tmp/trwk_", 0), 0u);
    EXPECT_EQ(server.size(), 10u + 36u);
    EXPECT_NE(server, sftp_paths::serverTemporaryFile());
    const auto sibling = sftp_paths::siblingTemporaryFile("/data/report.pdf");
    EXPECT_EQ(sibling.rfind("/data/.trwk-", 0), 0u) << sibling;
}
