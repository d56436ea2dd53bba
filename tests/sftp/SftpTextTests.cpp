// What the SFTP client builds and reads as text: shell quoting, "df" and "find" output, names and paths.
#include "platform/ChildProcess.h"
#include "remote/sftp/DiskFreeParser.h"
#include "remote/sftp/SftpPaths.h"
#include "remote/sftp/SftpTreeListing.h"
#include "remote/sftp/ShellQuoting.h"

#include <gtest/gtest.h>

using namespace tarnwick;

// Paths go inside single quotes, and each apostrophe becomes '\'' (close, escaped quote, reopen),
// so "it's" turns into 'it'\''s'. Backslashes, $, backticks, double quotes and * stay literal
// inside the quotes. An empty path still yields the word ''.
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
    // Mixes backslash escapes, $'...' quoting, command substitution, parameter expansion, glob
    // characters, tab, newline, carriage return, control bytes, non-ASCII bytes and a trailing -n.
    const std::string awkward =
        "a\\x41b $'c' it's \"q\" `id` $(id) ${HOME} *?[ ] \\ \t\n\r\x01\x7f \xC3\xA9 -n";
    for (const char* shell : {"/bin/dash", "/bin/bash"}) {
        SCOPED_TRACE(shell);
        ChildProcessRequest request;
        // printf '%s' prints its argument unaltered, so any change can only come from the shell's
        // reading of the quoted word.
        request.arguments = {shell, "-c", "printf '%s' " + shellQuotePath(awkward)};
        const auto result = runChildProcess(request);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.standardOutput, awkward);
    }
}

// Spaces and apostrophes alone need no fallback, while any byte of 0x80 or above does, even a lone
// one that is not valid UTF-8.
TEST(ShellQuoting, OnlyNonAsciiPathsNeedTheCommandFallback) {
    EXPECT_FALSE(needsSSHFallback("/home/ann/plain name's.txt"));
    EXPECT_TRUE(needsSSHFallback("/home/ann/caf\xC3\xA9"));
    EXPECT_TRUE(needsSSHFallback("\x80"));
}

// Figures are 1K blocks multiplied by 1024, so 1000 gives a total of 1024000 and 400 gives 409600
// used; RemoteDiskSpace lists used before total.
TEST(DiskFreeOutput, TotalAndUsedComeFromTheSecondLineInKibibytes) {
    const std::string header = "Filesystem     1K-blocks  Used Available Use% Mounted on\n";
    EXPECT_EQ(parseDiskFreeOutput(header + "/dev/sda1 1000 400 600 40% /\n"),
              (RemoteDiskSpace{409600, 1024000}));
    // Blank lines before the header and leading spaces on the data line are skipped.
    EXPECT_EQ(parseDiskFreeOutput("\n  \n" + header + "\n tmpfs 10 1 9 10% /tmp"),
              (RemoteDiskSpace{1024, 10240}));
    // No result for a header alone, a zero total, a non-numeric column, a total too large for 64
    // bits once multiplied by 1024, or an SFTP-only server's refusal text.
    EXPECT_EQ(parseDiskFreeOutput(header), std::nullopt);
    EXPECT_EQ(parseDiskFreeOutput(header + "/dev/sda1 0 0 0 - /\n"), std::nullopt);
    EXPECT_EQ(parseDiskFreeOutput(header + "/dev/sda1 1000 400 full\n"), std::nullopt);
    EXPECT_EQ(parseDiskFreeOutput(header + "x 9223372036854775807 1 1 1% /\n"), std::nullopt);
    EXPECT_EQ(parseDiskFreeOutput("This service allows sftp connections only.\n"), std::nullopt);
}

// A usable name is non-empty, not "." or "..", free of "/" and NUL, and valid UTF-8. A lone high
// byte, an overlong form, an encoded surrogate and a cut-off sequence are refused, while newlines,
// double spaces and four-byte sequences pass.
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

// The parent of a top-level absolute path is "/" and of a bare name "". child adds no extra slash
// after "/" and none at all after "".
TEST(RemotePathParts, ParentsChildrenAndTemporaryNames) {
    EXPECT_EQ(sftp_paths::parentDirectory("/a/b/c.txt"), "/a/b");
    EXPECT_EQ(sftp_paths::parentDirectory("/c.txt"), "/");
    EXPECT_EQ(sftp_paths::parentDirectory("c.txt"), "");
    EXPECT_EQ(sftp_paths::child("", "x"), "x");
    EXPECT_EQ(sftp_paths::child("/", "x"), "/x");
    EXPECT_EQ(sftp_paths::child("a/b", "x"), "a/b/x");

    const auto server = sftp_paths::serverTemporaryFile();
    EXPECT_EQ(server.rfind("/tmp/trwk_", 0), 0u);
    // The 10-character "/tmp/trwk_" prefix is followed by 36 characters, the length of a textual
    // UUID, and two calls differ.
    EXPECT_EQ(server.size(), 10u + 36u);
    EXPECT_NE(server, sftp_paths::serverTemporaryFile());
    // The sibling stays in the file's own folder, with a dot name carrying the given tag.
    const auto sibling = sftp_paths::siblingTemporaryFile("/data/report.pdf", "0123456789AB");
    EXPECT_EQ(sibling.rfind("/data/.trwk-0123456789AB-", 0), 0u) << sibling;
}

namespace {

// Ends every record with a NUL byte, the separator the parser splits on.
std::string records(std::initializer_list<std::string> items) {
    std::string text;
    for (const auto& item : items)
        text += item + std::string(1, '\0');
    return text;
}

} // namespace

// Records read "type size time path". Only f and d survive, so the link and the fifo drop out, as
// do a folder that is not valid UTF-8 and its contents.
TEST(FindListing, RecordsBecomeTheWalksListingWithExactNames) {
    const auto output = records({
        "d 4096 1700000000.5 b",
        "f 12 1700000001.9999999990 b/line\nbreak",
        "f 3 1700000002.0 a b",
        "l 7 1700000003.0 link",
        "p 0 1700000004.0 fifo",
        "d 4096 1700000005.0 caf\xC3\xA9",
        "f 0 0.0 caf\xC3\xA9/it's \\ \"q\"",
        "f 5 -20.5 old",
        "d 4096 1700000006.0 bad\xFF",
        "f 1 1700000007.0 bad\xFF/inside",
    });
    std::string problem;
    const auto listing = sftp_tree::parseFindOutput(output, 256, problem);
    ASSERT_TRUE(listing) << problem;
    // Entries come out ordered by path ("a b" before "b/"). Folders end in "/" and carry neither
    // size nor time. 1700000001.999... is truncated to 1700000001, while times of 0.0 and -20.5
    // become nullopt.
    const std::vector<RemoteListingEntry> expected = {
        {"a b", 3, false, 1700000002},
        {"b/", 0, true, std::nullopt},
        {"b/line\nbreak", 12, false, 1700000001},
        {"caf\xC3\xA9/", 0, true, std::nullopt},
        {"caf\xC3\xA9/it's \\ \"q\"", 0, false, std::nullopt},
        {"old", 5, false, std::nullopt},
    };
    EXPECT_EQ(listing->entries, expected);
    EXPECT_TRUE(listing->unreadableDirectories.empty());
    EXPECT_TRUE(sftp_tree::parseFindOutput("", 256, problem)->entries.empty());
}

TEST(FindListing, UploadTemporariesAreReportedApartAndNothingElseHidden) {
    // The full upload-temporary pattern: ".trwk-", a 12-character tag, a UUID and ".part".
    const std::string temporary = ".trwk-0123456789AB-1B4E28BA-2FA1-11D2-883F-0016D3CCA427.part";
    const auto output = records({
        "f 7 1700000000.5 " + temporary,
        "d 4096 1700000001.0 a",
        "f 9 1700000002.0 a/" + temporary,
        "f 1 1700000003.0 a/.trwk-notes.part",
        "d 4096 1700000004.0 a/.hidden",
        "f 1 1700000005.0 a/.hidden/" + temporary,
        "d 4096 1700000006.0 " + temporary + "x",
    });
    std::string problem;
    const auto listing = sftp_tree::parseFindOutput(output, 256, problem);
    ASSERT_TRUE(listing) << problem;
    // Every dot-named entry is left out of the listing.
    EXPECT_EQ(listing->entries, (std::vector<RemoteListingEntry>{{"a/", 0, true, std::nullopt}}));
    // Only files matching the full pattern outside hidden folders are reported, with their size
    // and time. ".trwk-notes.part", the copy inside ".hidden" and the folder named like a
    // temporary are not.
    EXPECT_EQ(listing->uploadLeftovers, (std::vector<RemoteListingEntry>{
                                            {temporary, 7, false, 1700000000},
                                            {"a/" + temporary, 9, false, 1700000002},
                                        }));
}

TEST(FindListing, FoldersBelowTheDepthCapAreUnreadable) {
    std::string problem;
    // A cap of 1 lets the command print records down to depth 2, so a depth-3 record cannot come
    // from it and the whole output is refused.
    const auto listing =
        sftp_tree::parseFindOutput(records({"d 1 1 a", "d 1 1 a/b", "f 1 1 a/b/c"}), 1, problem);
    ASSERT_FALSE(listing) << "a record deeper than the command prints";
    // A folder at the deepest printed level has unlisted contents and is reported as unreadable.
    const auto capped = sftp_tree::parseFindOutput(records({"d 1 1 a", "d 1 1 a/b"}), 1, problem);
    ASSERT_TRUE(capped) << problem;
    EXPECT_EQ(capped->unreadableDirectories, std::vector<std::string>{"a/b/"});
}

// Anything but the expected records means the folders are read one by one instead.
TEST(FindListing, AnythingUnexpectedIsRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"error text", "find: unknown predicate `-printf'\n"},
        {"record cut short", records({"f 1 1 a"}) + "f 2 2 b"},
        {"another program's lines", "a\nb\n"},
        {"no name", records({"f 1 1 "})},
        {"size not a number", records({"f x 1 a"})},
        {"negative size", records({"f -1 1 a"})},
        {"time not a number", records({"f 1 yesterday a"})},
        {"missing fraction digits", records({"f 1 1. a"})},
        {"absolute path", records({"f 1 1 /etc/passwd"})},
        {"climbing path", records({"d 1 1 a", "f 1 1 a/../x"})},
        {"empty component", records({"d 1 1 a", "f 1 1 a//x"})},
        {"folder not listed first", records({"f 1 1 a/x"})},
        {"listed twice", records({"f 1 1 a", "f 1 1 a"})},
        {"size too large", records({"f 99999999999999999999 1 a"})},
        {"type not a letter", records({"1 1 1 a"})},
    };
    // Each refusal must also explain itself in problem.
    for (const auto& [label, output] : cases) {
        std::string problem;
        EXPECT_FALSE(sftp_tree::parseFindOutput(output, 256, problem)) << label;
        EXPECT_FALSE(problem.empty()) << label;
    }
}

TEST(FindListing, TheCommandQuotesTheStartAndNeverTakesItForAnOption) {
    const auto command = sftp_tree::findCommand("/home/it's", 256);
    // LC_ALL=C and -H come first, then the quoted start. -mindepth 1 leaves out the start itself,
    // and -maxdepth is the cap plus one (256 gives 257).
    EXPECT_EQ(command.rfind("LC_ALL=C find -H '/home/it'\\''s' -mindepth 1 -maxdepth 257 ", 0), 0u)
        << command;
    // A start beginning with "-" is prefixed with "./" so find reads it as a path, and an empty
    // start becomes '.'.
    EXPECT_NE(sftp_tree::findCommand("-delete", 3).find(" './-delete' "), std::string::npos);
    EXPECT_NE(sftp_tree::findCommand("", 3).find(" '.' "), std::string::npos);
}
