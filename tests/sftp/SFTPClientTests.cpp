// The SFTP client against real servers: OpenSSH with a shell user (commands run), OpenSSH with an
// SFTP-only user (commands answered with a refusal) and ProFTPD (command channels refused).
#include "SftpTestServers.h"

#include "config/FPLog.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "remote/sftp/SFTPClient.h"

#include <fstream>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;
using ::testing::HasSubstr;

namespace {

// Pairs a server kind with the command capability handed to the client. Each entry in the
// instantiation list below then runs every SFTPClientTest against one server under one capability
// setting.
struct ClientCase {
    SftpServerKind kind;
    // The capability the client is given: none (never tested) or what the test found.
    std::optional<bool> execCapability;
};

// Builds the gtest name from the kind plus a suffix for the capability. For example, {proftpd,
// false} gives kindName(proftpd) + "NoCommands". The suffix keeps names distinct where one kind
// appears with several capabilities, and gtest requires parameter names to be distinct.
std::string caseName(const ::testing::TestParamInfo<ClientCase>& info) {
    const auto& capability = info.param.execCapability;
    return kindName(info.param.kind) + (!capability ? "Untested" : *capability ? "Commands" : "NoCommands");
}

class SFTPClientTest : public IsolatedHomeTest, public ::testing::WithParamInterface<ClientCase> {
protected:
    // The order matters. The base SetUp comes first, so home() is the isolated one before any
    // local file is written. The folder is built from the account, so the account must exist
    // before it. The capability is a constructor argument of the client, so it is set before
    // emplace. Connect runs last, so every test starts with a live session.
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        account_ = requireSftpAccount(GetParam().kind);
        folder_.emplace(*account_);
        RemoteCapabilities capabilities;
        capabilities.sftpSSHExecSupported = GetParam().execCapability;
        client_.emplace(capabilities);
        client_->connect(account_->host, account_->port, account_->username, account_->password);
    }

    SFTPClient& client() { return *client_; }
    const ServerFolder& folder() const { return *folder_; }
    // Local files live in the isolated home, apart from the server folder, so a file used as a
    // source is never also one the listing sees.
    std::filesystem::path localFile(const std::string& name) const { return home() / name; }

    // These are optionals because they can only be built in SetUp, once the parameter and the
    // account are known.
    std::optional<SftpTestAccount> account_;
    std::optional<ServerFolder> folder_;
    std::optional<SFTPClient> client_;
};

// Builds an expected listing entry for a file. Directories, built below, carry size 0, no time and
// a path ending in "/", as the expected vectors in the tests show.
RemoteListingEntry file(const std::string& path, std::int64_t size, std::int64_t mtime) {
    return {path, size, false, mtime};
}
RemoteListingEntry directory(const std::string& path) {
    return {path, 0, true, std::nullopt};
}

// Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky
// bits, so the result compares directly with 0644u. If stat fails, the EXPECT records it and the
// zeroed struct yields 0.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Names that shell quoting, UTF-8 and a parsed "ls" output each get wrong in their own way.
const std::vector<std::string> kAwkwardNames = {
    "plain.txt",   "two  spaces.txt", "café crème.txt",        "l'apostrophe.txt",
    "line\nbreak", "back\\slash.txt", "$(touch injected).txt", "tab\there.txt",
};

} // namespace

// The expected vector below rules out every dot-name but ".@TarnVault", whose dot-named content is
// also left out. It also rules out the symlink, while keeping the empty directory.
TEST_P(SFTPClientTest, ListsTheTreeWithExactNamesAndWithoutDotNames) {
    folder().put("a  b.txt", "12345", 1700000000);
    folder().put("line\nbreak.txt", "x", 1700000001);
    // "crème" is five characters but six bytes, because è takes two bytes in UTF-8. The expected
    // size of 6 shows that sizes count bytes.
    folder().put("café/crème brûlée.txt", "crème", 1700000002);
    folder().put("it's.txt", "", 1700000003);
    folder().put(".hidden", "h");
    folder().put(".cache/inside.txt", "h");
    folder().put(".@TarnVault/secret.bin", "sealed", 1700000004);
    folder().put(".@TarnVault/.inner", "h");
    folder().makeDirectory("empty dir");
    // The link is made through the local path and then passed to own, like the other entries. The
    // expected listing has no "link" entry.
    std::filesystem::create_symlink("a  b.txt", folder().local() / "link");
    folder().own("link");

    const auto listing = client().listRecursive(folder().remote());

    // EXPECT_EQ on vectors compares element by element, so the listing must come in this order.
    // Paths are in byte order ('.' sorts before letters), and each directory comes right before
    // its contents.
    const std::vector<RemoteListingEntry> expected = {
        directory(".@TarnVault/"),
        file(".@TarnVault/secret.bin", 6, 1700000004),
        file("a  b.txt", 5, 1700000000),
        directory("café/"),
        file("café/crème brûlée.txt", 6, 1700000002),
        directory("empty dir/"),
        file("it's.txt", 0, 1700000003),
        file("line\nbreak.txt", 1, 1700000001),
    };
    EXPECT_EQ(listing.entries, expected);
    // No directory in this tree is closed to the account, so nothing may be reported as
    // unreadable.
    EXPECT_TRUE(listing.unreadableDirectories.empty());
}

// The handler captures progress by reference and stays set for both listings. A trailing "/" on
// the root path is accepted.
TEST_P(SFTPClientTest, ListingAnEmptyFolderGivesNoEntriesAndReportsProgress) {
    std::vector<std::int64_t> progress;
    client().setListingProgressHandler([&](std::int64_t files) { progress.push_back(files); });
    EXPECT_TRUE(client().listRecursive(folder().remote() + "/").entries.empty());
    // An empty tree still reports once, with a count of 0.
    EXPECT_EQ(progress, std::vector<std::int64_t>{0});

    folder().put("one/a.txt", "a");
    folder().put("one/two/b.txt", "b");
    folder().put("c.txt", "c");
    progress.clear();
    client().listRecursive(folder().remote());
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Only files are counted. The directories "one" and "one/two" add nothing, so a.txt, b.txt and
    // c.txt give 3.
    EXPECT_EQ(progress.back(), 3);
}

TEST_P(SFTPClientTest, UploadAndDownloadCarryAwkwardNamesByteForByte) {
    for (const auto& name : kAwkwardNames) {
        SCOPED_TRACE(name);
        // A NUL byte and a 0xff byte in the content mean any handling of the data as a C string or
        // as text would cut or change it.
        const std::string content = "content of " + name + std::string(1, '\0') + "\xff";
        writeFile(localFile("source"), content);
        // "dir één" does not exist before the first upload, so the upload must create the parent
        // folder.
        const auto remote = folder().remote("dir één/" + name);

        client().upload(localFile("source"), remote);
        EXPECT_EQ(readFile(folder().local() / "dir één" / name), content);
        // Uploaded files are expected to arrive with mode 0644, whatever the local source's mode.
        EXPECT_EQ(modeOf(folder().local() / "dir één" / name), 0644u);

        client().download(remote, localFile("copy"));
        EXPECT_EQ(readFile(localFile("copy")), content);
    }
    // The "$(touch injected).txt" name would create a file called "injected" if it ever reached a
    // shell unquoted. Both the folder and the account's home are checked for such a file.
    EXPECT_FALSE(std::filesystem::exists(folder().local() / "injected"));
    EXPECT_FALSE(std::filesystem::exists(account_->home / "injected"));
}

// The old content is longer than "new". Reading back exactly "new" shows the file was replaced
// whole, with no leftover tail.
TEST_P(SFTPClientTest, UploadReplacesAnExistingFileAndCreatesItsParentsWithoutLeftovers) {
    folder().put("deep/er/file.txt", "old content that is longer");
    writeFile(localFile("source"), "new");

    client().upload(localFile("source"), folder().remote("deep/er/file.txt"));
    client().upload(localFile("source"), folder().remote("a/b/c/new.txt"));

    EXPECT_EQ(readFile(folder().local() / "deep/er/file.txt"), "new");
    EXPECT_EQ(readFile(folder().local() / "a/b/c/new.txt"), "new");
    // The uploads must leave no entry with ".trwk-" in its name anywhere in the folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder().local()))
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".trwk-")));
}

// Small new files go together (one of them in several writes); a large one and the failing ones go
// one by one: a local file that is gone, and a name another computer took since the listing (left as
// it is).
TEST_P(SFTPClientTest, ABatchOfNewFilesArrivesWholeAndLeavesAFileThatAppearedAlone) {
    // Debug logging is turned on so the final regex can find the line the client writes about the
    // batch.
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    // appeared.txt exists on the server before the batch runs, standing for a file another
    // computer created after the listing.
    folder().put("appeared.txt", "theirs");
    folder().put("known/old.txt", "old");
    std::vector<std::string> names = {"top.txt", "known/a.txt", "known/empty.txt", "new/deep/b.txt",
                                      "new/chunked.bin"};
    for (int index = 0; index < 10; ++index)
        names.push_back("many/" + std::to_string(index) + ".txt");
    names.push_back("new/" + kAwkwardNames[2]);
    names.push_back("new/" + kAwkwardNames[4]);
    // The three kinds of content cover an empty file, short text and one file larger than a single
    // write.
    const auto contentOf = [](const std::string& name) {
        if (name == "known/empty.txt")
            return std::string();
        if (name != "new/chunked.bin")
            return "content of " + name;
        // 100 * 1024 + 7 = 102407 bytes. The pattern index * 31 % 251 repeats every 251 bytes, a
        // period that does not line up with power-of-two chunk sizes, so a chunk written out of
        // order or twice would show. For example, index 9 gives 279 % 251 = 28.
        std::string bytes(100 * 1024 + 7, '\0');
        for (std::size_t index = 0; index < bytes.size(); ++index)
            bytes[index] = static_cast<char>(index * 31 % 251);
        return bytes;
    };
    std::vector<RemoteUploadRequest> requests;
    for (std::size_t index = 0; index < names.size(); ++index) {
        // Each request gets its own local source file, so one file can neither stand in for
        // another nor overwrite it.
        const auto local = localFile("source" + std::to_string(index));
        writeFile(local, contentOf(names[index]));
        // Every request passes UploadTarget::nothing(). For appeared.txt, which is on the server,
        // this yields a failure and leaves "theirs" in place.
        requests.push_back({local, folder().remote(names[index]), UploadTarget::nothing()});
    }
    const std::string large(300 * 1024, 'L');
    writeFile(localFile("large"), large);
    writeFile(localFile("mine"), "mine");
    requests.push_back({localFile("large"), folder().remote("new/large.bin"), UploadTarget::nothing()});
    // No local file "gone" is ever written, so this request must fail on the local side.
    requests.push_back({localFile("gone"), folder().remote("gone.txt"), UploadTarget::nothing()});
    requests.push_back({localFile("mine"), folder().remote("appeared.txt"), UploadTarget::nothing()});

    const auto results = client().uploadFiles(requests);

    // There is one result per request, in request order. That is why results[names.size() + k]
    // lines up with the three extra requests pushed last.
    ASSERT_EQ(results.size(), names.size() + 3);
    for (std::size_t index = 0; index < names.size(); ++index) {
        const auto expected = contentOf(names[index]);
        EXPECT_FALSE(results[index].failure) << names[index];
        EXPECT_TRUE(readFile(folder().local() / names[index]) == expected) << names[index];
        // listed.size must equal the number of bytes sent. For known/empty.txt that is 0.
        EXPECT_EQ(results[index].listed.size, static_cast<std::int64_t>(expected.size())) << names[index];
        EXPECT_EQ(modeOf(folder().local() / names[index]), 0644u) << names[index];
    }
    EXPECT_FALSE(results[names.size()].failure);
    EXPECT_TRUE(readFile(folder().local() / "new/large.bin") == large);
    EXPECT_TRUE(results[names.size() + 1].failure);
    EXPECT_TRUE(results[names.size() + 2].failure);
    EXPECT_EQ(readFile(folder().local() / "appeared.txt"), "theirs");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder().local()))
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".trwk-")));
    // All small ones but the taken name (and the non-ASCII one, where commands may carry it instead).
    EXPECT_THAT(FPLog::read(), ::testing::ContainsRegex(
                                   "SFTP upload: (16 of 17|17 of 18) small new files arrived together"));
}

// Another computer writes the file while this one sends its edit: the edit must not replace it. The
// local file is a pipe, so the server's file changes while the upload is on its way.
TEST_P(SFTPClientTest, AFileWrittenOnTheServerWhileAnEditIsSentIsNotReplaced) {
    // "theirs v1" is 9 bytes, which is the size passed to UploadTarget::file below as the file the
    // edit expects to replace.
    folder().put("shared.txt", "theirs v1");
    const auto pipe = localFile("edit");
    // A FIFO delivers data only as the writer thread sends it, so the server file can change
    // halfway through the upload.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream stream(pipe, std::ios::binary); // opens once the upload opens its end
        stream << "mine, first part ";
        // The flush makes the first part available to the reader before the server file is
        // changed.
        stream.flush();
        // The new server content is 17 bytes and differs from the expected 9-byte file, so the
        // upload must not replace it.
        folder().put("shared.txt", "theirs v2, longer");
        stream << "and the rest";
    });

    EXPECT_THROW(
        client().uploadIfUnchanged(pipe, folder().remote("shared.txt"), UploadTarget::file(9, std::nullopt)),
        Error);
    // The thread is joined before the checks. A std::thread destroyed while still joinable
    // terminates the program.
    writer.join();

    EXPECT_EQ(readFile(folder().local() / "shared.txt"), "theirs v2, longer");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder().local()))
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".trwk-")));
}

// Small files of a batch are read together, whatever their size against the size of one read; one
// too large for that, and the failing ones, one by one: a file that is gone, one that grew since the
// listing (refused) and one that shrank (what is there arrives; the engine's size check refuses it).
TEST_P(SFTPClientTest, ABatchOfDownloadsArrivesWholeAndAFileThatGrewIsRefused) {
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    // The pattern index * 7 % 253 repeats every 253 bytes, which does not line up with read
    // boundaries, so misplaced or repeated reads change the result.
    const auto patterned = [](std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t index = 0; index < size; ++index)
            bytes[index] = static_cast<char>(index * 7 % 253);
        return bytes;
    };
    // These sizes sit at, at twice and past a multiple of 32 KiB, plus one file of 300 KiB. They
    // match the existing note's one read, two reads, several reads and one too large.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.txt", ""},
        {"small.txt", "small"},
        {"one-read.bin", patterned(32 * 1024)},
        {"two-reads.bin", patterned(64 * 1024)},
        {"several-reads.bin", patterned(100 * 1024 + 7)},
        {"sub/" + kAwkwardNames[2], "accented"},
        {"large.bin", patterned(300 * 1024)},
    };
    std::vector<RemoteDownloadRequest> requests;
    for (const auto& [name, content] : files) {
        folder().put(name, content);
        // requests.size() is taken before the push, so the files are named "got 0" through "got
        // 6", matching their positions in files.
        requests.push_back({folder().remote(name), localFile("got " + std::to_string(requests.size())),
                            static_cast<std::int64_t>(content.size())});
    }
    // "listed, then more" is 17 bytes. The request below claims 6, so the server file grew since
    // the listing.
    folder().put("grew.txt", "listed, then more");
    folder().put("shrank.txt", "short");
    requests.push_back({folder().remote("gone.txt"), localFile("got gone"), 3});
    requests.push_back({folder().remote("grew.txt"), localFile("got grew"), 6});
    // "short" is 5 bytes against a claimed 40. What is there arrives, and the existing note leaves
    // the refusal to the engine's size check.
    requests.push_back({folder().remote("shrank.txt"), localFile("got shrank"), 40});

    const auto results = client().downloadFiles(requests);

    ASSERT_EQ(results.size(), files.size() + 3);
    for (std::size_t index = 0; index < files.size(); ++index) {
        EXPECT_FALSE(results[index].failure) << files[index].first;
        EXPECT_TRUE(readFile(requests[index].localFile) == files[index].second) << files[index].first;
    }
    EXPECT_TRUE(results[files.size()].failure);
    ASSERT_TRUE(results[files.size() + 1].failure);
    try {
        // The failure is a std::exception_ptr, so it is rethrown to inspect the Error message. The
        // message must name the listed size, 6.
        std::rethrow_exception(results[files.size() + 1].failure);
    } catch (const Error& error) {
        EXPECT_THAT(error.message(), HasSubstr("more than the 6 bytes"));
    }
    EXPECT_FALSE(results[files.size() + 2].failure);
    EXPECT_EQ(readFile(requests[files.size() + 2].localFile), "short");
    // All but the large one, the failing ones (and the non-ASCII one, where commands may carry it).
    EXPECT_THAT(FPLog::read(),
                ::testing::ContainsRegex("SFTP download: (5 of 8|6 of 9) small files arrived together"));
}

TEST_P(SFTPClientTest, LargeFilesStreamBothWays) {
    // 5 * 1024 * 1024 + 123 = 5243003 bytes. Adding index / 4096 shifts the pattern in each 4 KiB
    // block, so a swapped or repeated block changes the bytes. For example, index 4096 gives 28672
    // + 1, which truncates to the byte 1.
    std::string content(5 * 1024 * 1024 + 123, '\0');
    for (std::size_t index = 0; index < content.size(); ++index)
        content[index] = static_cast<char>(index * 7 + index / 4096);
    writeFile(localFile("big"), content);
    client().upload(localFile("big"), folder().remote("big.bin"));
    client().download(folder().remote("big.bin"), localFile("big.back"));
    EXPECT_TRUE(readFile(localFile("big.back")) == content);
}

TEST_P(SFTPClientTest, DeleteRemovesTheFileAndAGoneFileIsNoError) {
    folder().put("doomed é.txt", "x");
    folder().put("doomed.txt", "x");
    client().deleteFile(folder().remote("doomed é.txt"));
    client().deleteFile(folder().remote("doomed.txt"));
    // A file that was never there, and an empty path, both return without throwing.
    client().deleteFile(folder().remote("never there.txt"));
    client().deleteFile("");
    EXPECT_FALSE(std::filesystem::exists(folder().local() / "doomed é.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder().local() / "doomed.txt"));
}

TEST_P(SFTPClientTest, CreateDirectoryMakesTheChainAndAcceptsAnExistingOne) {
    folder().makeDirectory("exists");
    // The trailing "/", the non-ASCII level and the two new levels below an existing folder must
    // all be handled in one call.
    client().createDirectory(folder().remote("exists/new één/deeper/"));
    client().createDirectory(folder().remote("exists"));
    // The same rule holds for an existing folder and for an empty path: neither throws.
    client().createDirectory("");
    EXPECT_TRUE(std::filesystem::is_directory(folder().local() / "exists/new één/deeper"));
}

TEST_P(SFTPClientTest, ServerSidePermissionDeniedFailsTheOperationAndSparesTheRest) {
    folder().put("locked/inside.txt", "x");
    folder().put("readonly/kept.txt", "keep");
    folder().put("open.txt", "o");
    // Owned by root: the account may not read "locked" nor change "readonly".
    std::filesystem::permissions(folder().local() / "locked", std::filesystem::perms::owner_all);
    ::chown((folder().local() / "locked").c_str(), 0, 0);
    ::chown((folder().local() / "readonly").c_str(), 0, 0);
    writeFile(localFile("source"), "new");

    const auto listing = client().listRecursive(folder().remote());
    // The unreadable folder is reported by its relative path with a trailing "/", and the rest of
    // the tree is still listed.
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"locked/"});
    const auto isOpenFile = [](const RemoteListingEntry& entry) { return entry.path == "open.txt"; };
    EXPECT_TRUE(std::any_of(listing.entries.begin(), listing.entries.end(), isOpenFile));

    EXPECT_THROW(client().upload(localFile("source"), folder().remote("readonly/new.txt")), Error);
    EXPECT_THROW(client().deleteFile(folder().remote("readonly/kept.txt")), Error);
    // Listing the locked folder as the root throws, unlike a locked folder inside the tree, which
    // is only reported.
    EXPECT_THROW(client().listRecursive(folder().remote("locked")), Error);
    EXPECT_EQ(readFile(folder().local() / "readonly/kept.txt"), "keep");

    // The session stays usable after failures.
    client().upload(localFile("source"), folder().remote("after.txt"));
    EXPECT_EQ(readFile(folder().local() / "after.txt"), "new");
}

// The message is expected to carry the server's reason as the lowercase text "no such file".
TEST_P(SFTPClientTest, MissingFilesFailDownloadsWithTheServersReason) {
    try {
        client().download(folder().remote("absent.txt"), localFile("copy"));
        FAIL() << "download of a missing file succeeded";
    } catch (const Error& error) {
        EXPECT_THAT(error.message(), HasSubstr("no such file"));
    }
}

TEST_P(SFTPClientTest, DiskSpaceComesFromDfOnlyWhereCommandsRun) {
    const auto space = client().diskSpace(folder().remote());
    // `execCapability != false` also holds for std::nullopt, because an empty optional compares
    // unequal to any value. So an untested account whose shell runs commands must still report
    // space.
    if (account_->runsCommands && GetParam().execCapability != false) {
        ASSERT_TRUE(space.has_value());
        EXPECT_GT(space->totalBytes, 0);
        EXPECT_GE(space->usedBytes, 0);
        EXPECT_LE(space->usedBytes, space->totalBytes);
    } else {
        EXPECT_FALSE(space.has_value());
    }
}

// OpenSSH's SFTP-only user is given the capability its connection test records: with commands
// there it would get a refusal text back, and the client must not send any.
// Where the test found that commands run, the tree is listed with one command; everything else goes
// through SFTP alone, so an SFTP-only account never tested (commands answered with a refusal) works
// all the same.
INSTANTIATE_TEST_SUITE_P(Servers, SFTPClientTest,
                         ::testing::Values(ClientCase{SftpServerKind::openSshShell, std::nullopt},
                                           ClientCase{SftpServerKind::openSshShell, true},
                                           ClientCase{SftpServerKind::openSshDash, std::nullopt},
                                           ClientCase{SftpServerKind::openSshDash, true},
                                           ClientCase{SftpServerKind::openSshShell, false},
                                           ClientCase{SftpServerKind::openSshSftpOnly, std::nullopt},
                                           ClientCase{SftpServerKind::openSshSftpOnly, false},
                                           ClientCase{SftpServerKind::proftpd, std::nullopt},
                                           ClientCase{SftpServerKind::proftpd, false}),
                         caseName);

namespace {

// An account whose shell runs commands, listed with one command and folder by folder.
class SFTPTreeListingTest : public IsolatedHomeTest, public ::testing::WithParamInterface<SftpServerKind> {
protected:
    // No client is made here. Each call to list builds its own, so both listing modes read the
    // same folder with fresh sessions.
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
        account_ = requireSftpAccount(GetParam());
        folder_.emplace(*account_);
    }

    // The limits are set before connect. The capability decides whether the one-command listing
    // may be tried.
    RemoteListing list(bool commandsRun, const RemoteLimits& limits = {}) {
        RemoteCapabilities capabilities;
        capabilities.sftpSSHExecSupported = commandsRun;
        SFTPClient client(capabilities);
        client.setLimits(limits);
        client.connect(account_->host, account_->port, account_->username, account_->password);
        return client.listRecursive(folder_->remote());
    }

    std::optional<SftpTestAccount> account_;
    std::optional<ServerFolder> folder_;
};

} // namespace

// The times count up from 1600000001, so every file has its own modification time, and a mismatch
// in the time field would show.
TEST_P(SFTPTreeListingTest, OneCommandGivesWhatReadingEachFolderGives) {
    std::int64_t time = 1600000000;
    for (const auto& folderName : {std::string("it's a folder"), std::string("new\nline"),
                                   std::string("\xC3\xBC"
                                               "ber/\xE6\x97\xA5\xE6\x9C\xAC"),
                                   std::string(" spaced  out "), std::string(".@TarnVault")})
        for (const auto& name : kAwkwardNames)
            folder_->put(folderName + "/" + name, "content of " + name, ++time);
    folder_->put("top'level.txt", "t", ++time);
    folder_->put(".hidden/inside.txt", "h");
    folder_->put(".@TarnVault/.inner", "h");
    folder_->put("bad\xFF/inside.txt", "not UTF-8");
    folder_->put("no time.txt", "0");
    folder_->makeDirectory("empty/deeper");
    std::filesystem::create_symlink("top'level.txt", folder_->local() / "link");
    folder_->own("link");
    ::mkfifo((folder_->local() / "fifo").c_str(), 0644);
    folder_->own("fifo");

    // The log checks run before the second listing, so they show that the first listing went only
    // by command.
    const auto byCommand = list(true);
    EXPECT_THAT(FPLog::read(), HasSubstr("SFTP listing the whole tree with one command"));
    EXPECT_THAT(FPLog::read(), ::testing::Not(HasSubstr("reading folder by folder")));
    const auto byFolder = list(false);

    // The two listings must agree entry for entry, order included, and on the unreadable folders.
    EXPECT_EQ(byCommand.entries, byFolder.entries);
    EXPECT_EQ(byCommand.unreadableDirectories, byFolder.unreadableDirectories);
    // Five folders (one of them two deep) of awkward names, two files at the top and two empty folders.
    EXPECT_EQ(byCommand.entries.size(), 5 * (kAwkwardNames.size() + 1) + 1 + 4);
}

// A command that fails (here: output past the bound, and a folder the account may not read) leaves
// the listing to the folder-by-folder read, which names the unreadable folder.
TEST_P(SFTPTreeListingTest, AFailingCommandFallsBackToReadingEachFolder) {
    folder_->put("a/one.txt", "1", 1700000000);
    folder_->put("b/two.txt", "22", 1700000001);
    const std::vector<RemoteListingEntry> expected = {directory("a/"), file("a/one.txt", 1, 1700000000),
                                                      directory("b/"), file("b/two.txt", 2, 1700000001)};
    RemoteLimits small;
    // With at most 64 name bytes per folder, the command's output passes the bound, so the listing
    // must fall back and still match expected.
    small.maxNameBytesPerFolder = 64;
    EXPECT_EQ(list(true, small).entries, expected);
    EXPECT_THAT(FPLog::read(), HasSubstr("reading folder by folder"));

    folder_->put("locked/inside.txt", "x");
    std::filesystem::permissions(folder_->local() / "locked", std::filesystem::perms::owner_all);
    ::chown((folder_->local() / "locked").c_str(), 0, 0);
    const auto listing = list(true);
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"locked/"});
    // The locked folder itself is listed as an entry, even though its contents are not, giving 4 +
    // 1 = 5.
    EXPECT_EQ(listing.entries.size(), expected.size() + 1);
}

// Only the shell kinds appear, since both listing modes are compared and the command path needs
// commands to run.
INSTANTIATE_TEST_SUITE_P(Servers, SFTPTreeListingTest,
                         ::testing::Values(SftpServerKind::openSshShell, SftpServerKind::openSshDash),
                         [](const auto& info) { return kindName(info.param); });

TEST(SFTPClientWithoutSession, EveryOperationFailsWithNotConnected) {
    // The client is constructed but never connected. The known_hosts path does not exist.
    SFTPClient client(RemoteCapabilities{}, "/nonexistent/known_hosts");
    const std::vector<std::function<void()>> operations = {
        [&] { client.listRecursive("/"); },
        [&] { client.download("/a", "/tmp/never-written"); },
        [&] { client.upload("/etc/hostname", "/a"); },
        [&] { client.deleteFile("/a"); },
        [&] { client.createDirectory("/a"); },
        [&] { client.diskSpace("/"); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            // ADD_FAILURE is used rather than FAIL, because FAIL would return from the test and
            // skip the remaining operations.
            ADD_FAILURE() << "an operation succeeded without a session";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), "SFTP");
            EXPECT_EQ(error.code(), 1);
            // Every operation must throw the same Error: domain "SFTP", code 1, message "Not
            // connected".
            EXPECT_EQ(error.message(), "Not connected");
        }
    }
    // The download must fail before it creates or writes the local file.
    EXPECT_FALSE(std::filesystem::exists("/tmp/never-written"));
}
