// FTPSViaCurlClient against real vsftpd (explicit and implicit TLS, no MLSD) and ProFTPD (MLSD).
#include "FTPSTestServers.h"

#include "platform/Error.h"
#include "remote/ftps/FTPSViaCurlClient.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

// Fills each byte with (index * 7919) % 251, so values run 0 to 250 and include zero bytes; index
// 0 gives 0 and index 1 gives 7919 − 31 × 251 = 138.
std::string binaryContent(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t index = 0; index < size; ++index)
        content[index] = static_cast<char>((index * 7919) % 251);
    return content;
}

class FTPSClientServerTest : public FTPSServerTest {
protected:
    // Builds a client whose capabilities carry only the chosen list strategy, so unknown makes it
    // probe. It routes every curl launch through the recorder, so run counts and recorded
    // arguments cover all work done after connect. It logs in with the fixture's password unless
    // one is given.
    std::unique_ptr<FTPSViaCurlClient> connectedClient(bool verify = true,
                                                       FTPSListStrategy strategy = FTPSListStrategy::unknown,
                                                       std::optional<std::string> password = std::nullopt) {
        RemoteCapabilities capabilities;
        capabilities.ftpsListStrategy = strategy;
        auto client =
            std::make_unique<FTPSViaCurlClient>(verify, server_.mode, capabilities, recorder.launcher());
        client->connect(server_.host, server_.port, server_.user, password.value_or(server_.password));
        return client;
    }

    // Checks both places a password could leak: each argument of each recorded launch and the
    // whole debug log. It reports the offending argument when one contains it.
    void expectPasswordNowhere() {
        for (const auto& request : recorder.requests()) {
            for (const auto& argument : request.arguments)
                EXPECT_EQ(argument.find(server_.password), std::string::npos) << argument;
        }
        EXPECT_EQ(debugLog().find(server_.password), std::string::npos);
    }

    // Shared by every client this fixture builds; the tests compare its launch count before and
    // after a call to count curl runs.
    RecordingLauncher recorder;
};

// One parameter of the transfer test: the server under test and whether the client verifies its
// certificate.
struct TransferCase {
    std::string server;
    bool verifyCertificate;
};

// Lets googletest print a case readably, e.g. "vsftpd-implicit insecure", instead of raw bytes.
void PrintTo(const TransferCase& testCase, std::ostream* stream) {
    *stream << testCase.server << (testCase.verifyCertificate ? " verifying" : " insecure");
}

class FTPSTransferTest : public FTPSClientServerTest, public ::testing::WithParamInterface<TransferCase> {};

// The whole life of a file whose folder and name hold spaces, accents and URL-special characters.
TEST_P(FTPSTransferTest, CreateUploadListDownloadDelete) {
    useServer(GetParam().server);
    // Trust of the test CA follows the verify flag, so the verifying cases only pass if the client
    // checks against that CA.
    trustTestCA(GetParam().verifyCertificate);
    const auto client = connectedClient(GetParam().verifyCertificate);
    const std::string root = accountRoot();
    // 300 × 1024 + 17 = 307217 bytes, the size the listing below must report for the uploaded
    // file.
    const std::string content = binaryContent(300 * 1024 + 17);
    const TemporaryFolder local;
    writeFile(local.path() / "upload-temp.bin", content);
    writeFile(local.path() / "a[1].txt", "top");

    // One call must create both missing levels, and the check below requires that no .keep
    // placeholder is left behind.
    client->createDirectory(root + "/Été 2026/sub");
    client->upload(local.path() / "upload-temp.bin", root + "/Été 2026/naïve #1 100%.txt");
    client->upload(local.path() / "a[1].txt", root + "/top.txt");

    EXPECT_TRUE(std::filesystem::is_directory(onServer("Été 2026/sub")));
    EXPECT_FALSE(std::filesystem::exists(onServer("Été 2026/sub/.keep")));
    // Files appear as "path size" and directories with a trailing slash. The empty "sub" folder
    // must still be listed.
    EXPECT_EQ(sortedPaths(client->listRecursive(root)),
              (std::vector<std::string>{"top.txt 3", "Été 2026/", "Été 2026/naïve #1 100%.txt 307217",
                                        "Été 2026/sub/"}));

    client->download(root + "/Été 2026/naïve #1 100%.txt", local.path() / "downloaded");
    EXPECT_EQ(readFile(local.path() / "downloaded"), content);

    client->deleteFile(root + "/Été 2026/naïve #1 100%.txt");
    EXPECT_FALSE(std::filesystem::exists(onServer("Été 2026/naïve #1 100%.txt")));
    // Deleting one file must leave the unrelated top-level file in place.
    EXPECT_TRUE(std::filesystem::exists(onServer("top.txt")));
    // Runs after every operation, so the upload, listing, download and delete launches are all
    // checked for the password.
    expectPasswordNowhere();
}

// ProFTPD runs only with verification. The vsftpd modes each run both verifying and insecure.
INSTANTIATE_TEST_SUITE_P(
    Servers, FTPSTransferTest,
    ::testing::Values(TransferCase{"vsftpd-explicit", true}, TransferCase{"vsftpd-explicit", false},
                      TransferCase{"vsftpd-implicit", true}, TransferCase{"vsftpd-implicit", false},
                      TransferCase{"proftpd", true}),
    [](const auto& info) {
        // "vsftpd-explicit" with verification becomes "vsftpd_explicit_verify". Hyphens are
        // replaced because googletest test names allow only letters, digits and underscores.
        std::string name = info.param.server + (info.param.verifyCertificate ? "_verify" : "_insecure");
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// runs is the expected number of curl launches for the first listing. logLine is text the debug
// log must contain, showing which listing path was taken.
struct StrategyCase {
    std::string server;
    FTPSListStrategy strategy;
    std::size_t runs;
    std::string logLine;
};

void PrintTo(const StrategyCase& testCase, std::ostream* stream) {
    *stream << testCase.server << " strategy " << rawValue(testCase.strategy);
}

class FTPSListingStrategyTest : public FTPSClientServerTest,
                                public ::testing::WithParamInterface<StrategyCase> {};

// Every strategy gives the same tree, awkward names included; each level of the tree costs one curl
// run (one login) for all its folders, and a server without MLSD is asked for it once.
TEST_P(FTPSListingStrategyTest, SameTreeOneRunPerLevel) {
    useServer(GetParam().server);
    // These seeds make three levels to list: the root, then "a #1" and "c", then "a #1/b é" and
    // "c/empty". The names include a doubled space, brackets, braces, '#' and '%'.
    seedFile("a #1/one 100%.txt", "1");
    seedFile("a #1/b é/two  words.txt", "22");
    seedFile("a #1/b é/[x]{y}.txt", "4444");
    seedFile("c/three.txt", "333");
    seedDirectory("c/empty");
    seedFile("z.txt", "55555");
    const auto client = connectedClient(true, GetParam().strategy);

    const auto listing = client->listRecursive(accountRoot());

    const std::vector<std::string> tree{"a #1/",
                                        "a #1/b é/",
                                        "a #1/b é/[x]{y}.txt 4",
                                        "a #1/b é/two  words.txt 2",
                                        "a #1/one 100%.txt 1",
                                        "c/",
                                        "c/empty/",
                                        "c/three.txt 3",
                                        "z.txt 5"};
    EXPECT_EQ(sortedPaths(listing), tree);
    EXPECT_TRUE(listing.unreadableDirectories.empty());
    // Three levels cost three runs. With unknown on vsftpd the count is 4, the extra run being the
    // single MLSD attempt before falling back to LIST.
    EXPECT_EQ(recorder.count(), GetParam().runs) << "three levels listed";
    EXPECT_NE(debugLog().find(GetParam().logLine), std::string::npos) << debugLog();

    // The strategy that worked is kept: a second listing costs one run per level.
    const auto before = recorder.count();
    EXPECT_EQ(sortedPaths(client->listRecursive(accountRoot())), tree);
    // Even the unknown case costs exactly 3 here, which shows the strategy found on the first
    // listing is reused and MLSD is not tried again.
    EXPECT_EQ(recorder.count() - before, 3u);
}

// Named by index because two cases share a server, e.g. the third case becomes
// "vsftpd_explicit_2".
INSTANTIATE_TEST_SUITE_P(
    Strategies, FTPSListingStrategyTest,
    ::testing::Values(StrategyCase{"vsftpd-explicit", FTPSListStrategy::list, 3, "FTPS LIST raw output"},
                      StrategyCase{"vsftpd-explicit", FTPSListStrategy::nlst, 3, "FTPS LIST raw output"},
                      StrategyCase{"vsftpd-explicit", FTPSListStrategy::unknown, 4,
                                   "FTPS: MLSD unavailable; listing with LIST"},
                      StrategyCase{"proftpd", FTPSListStrategy::mlsd, 3, "FTPS: MLSD parsed path="},
                      StrategyCase{"proftpd", FTPSListStrategy::unknown, 3, "FTPS: MLSD parsed path="}),
    [](const auto& info) {
        std::string name = info.param.server + "_" + std::to_string(info.index);
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

class FTPSListingTest : public FTPSClientServerTest, public ::testing::WithParamInterface<std::string> {};

// Depth first, directories before their content, dot-names hidden except the secure folder.
TEST_P(FTPSListingTest, WalksDepthFirstAndKeepsOnlyTheSecureFolderAmongDotNames) {
    useServer(GetParam());
    // ".hidden" and ".dotfile" must be left out, while ".@TarnVault" and its file must be listed.
    seedFile(".hidden/inside.txt", "x");
    seedFile(".dotfile", "x");
    seedFile(".@TarnVault/secret.bin", "sealed");
    seedFile("a/b/c.txt", "c");
    seedFile("a/a.txt", "a");
    seedDirectory("empty");
    int progressCalls = 0;
    std::int64_t lastProgress = -1;
    const auto client = connectedClient();
    // Each report must be at least the previous one, so the file count only ever grows.
    client->setListingProgressHandler([&](std::int64_t files) {
        ++progressCalls;
        EXPECT_GE(files, lastProgress);
        lastProgress = files;
    });

    // The trailing slash on the root must not change the relative paths of the entries.
    const auto listing = client->listRecursive(accountRoot() + "/");

    EXPECT_EQ(sortedPaths(listing),
              (std::vector<std::string>{".@TarnVault/", ".@TarnVault/secret.bin 6", "a/", "a/a.txt 1", "a/b/",
                                        "a/b/c.txt 1", "empty/"}));
    // Index of the entry with that path, or the entry count if none matches. A missing entry
    // therefore sorts last and fails the ordering checks.
    const auto position = [&](const std::string& path) {
        return std::find_if(listing.entries.begin(), listing.entries.end(),
                            [&](const auto& entry) { return entry.path == path; }) -
               listing.entries.begin();
    };
    EXPECT_LT(position("a/"), position("a/b/"));
    EXPECT_LT(position("a/b/"), position("a/b/c.txt"));
    // Five directories are listed: the root, ".@TarnVault", "a", "empty" and "a/b". ".hidden" is
    // skipped, and the last report counts the three files found.
    EXPECT_EQ(progressCalls, 5) << "one report per directory listed";
    EXPECT_EQ(lastProgress, 3);
    const auto log = debugLog();
    // The root has three visible subfolders, so the log numbers them 1/3 to 3/3. "a" has the
    // single subfolder "a/b", logged as 1/1.
    EXPECT_NE(log.find("FTPS LIST subdir 1/3: "), std::string::npos);
    EXPECT_NE(log.find("FTPS LIST subdir 3/3: "), std::string::npos);
    EXPECT_NE(log.find("FTPS LIST subdir 1/1: a/b"), std::string::npos);
    // The secure folder's files compare by time alone, so they carry the server's time to the second;
    // the others the time the listing gives (LIST: the start of its minute).
    const bool inMinutes = GetParam() != "proftpd";
    for (const auto& entry : listing.entries) {
        if (entry.isDirectory)
            continue;
        struct stat onDisk {};
        ASSERT_EQ(::stat(onServer(entry.path).c_str(), &onDisk), 0) << entry.path;
        // With a unit of 60, a disk time of 125 is expected as 125 − 125 % 60 = 120. With a unit
        // of 1 the time is expected unchanged.
        const auto unit = inMinutes && !entry.path.starts_with(".@TarnVault/") ? 60 : 1;
        EXPECT_EQ(entry.mtime, onDisk.st_mtime - onDisk.st_mtime % unit) << entry.path;
        EXPECT_EQ(entry.timePrecisionSeconds, unit) << entry.path;
    }
}

// Where the listing gives minutes, the files asked for get their second from MDTM; the others keep
// the listed minute, and a file the server cannot tell about keeps its minute.
TEST_P(FTPSListingTest, FilesWhoseMinuteCannotVouchForThemGetTheirSecond) {
    useServer(GetParam());
    seedFile("asked.txt", "a");
    seedFile("not asked.txt", "b");
    struct stat asked {
    }, notAsked{};
    ASSERT_EQ(::stat(onServer("asked.txt").c_str(), &asked), 0);
    ASSERT_EQ(::stat(onServer("not asked.txt").c_str(), &notAsked), 0);
    const auto client = connectedClient();
    auto listing = client->listRecursive(accountRoot());
    ASSERT_EQ(listing.entries.size(), 2u);
    // The order of the two entries is not fixed, so this picks the index of "asked.txt" and uses
    // the other index for the second file.
    const std::size_t at = listing.entries[0].path == "asked.txt" ? 0 : 1;
    // Removed before refining, yet still passed in the index list, so the server cannot report its
    // time and the entry must keep its listed minute.
    std::filesystem::remove(onServer("not asked.txt"));
    const auto runsBefore = recorder.count();
    client->refineListedTimes(listing, accountRoot(), {at, 1 - at});

    EXPECT_EQ(listing.entries[at].mtime, asked.st_mtime);
    EXPECT_EQ(listing.entries[at].timePrecisionSeconds, 1);
    const auto& gone = listing.entries[1 - at];
    const auto unit = GetParam() == "proftpd" ? 1 : 60;
    EXPECT_EQ(gone.mtime, notAsked.st_mtime - notAsked.st_mtime % unit);
    EXPECT_EQ(gone.timePrecisionSeconds, unit);
    // On ProFTPD the times already carry seconds, so no run is made. On vsftpd a single run
    // queries every passed file.
    EXPECT_EQ(recorder.count() - runsBefore, GetParam() == "proftpd" ? 0u : 1u)
        << "MLSD's seconds need no question; LIST's minutes one run for all";
}

// A level of many folders is shared among runs side by side; a run the server refuses (a limit on
// logins per address) costs its folders a second run, not their entries.
TEST_P(FTPSListingTest, ALongLevelIsSharedAmongRunsAndRefusedLoginsAreAskedAgain) {
    useServer(GetParam());
    std::vector<std::string> tree;
    // Names f100 to f129 all have three digits, so their sorted order matches the order they are
    // pushed into tree. Each file's size (1 to 30) tells the folders apart.
    for (int folder = 0; folder < 30; ++folder) {
        const auto name = "f" + std::to_string(100 + folder);
        seedFile(name + "/file.txt", std::string(static_cast<std::size_t>(folder + 1), 'x'));
        tree.push_back(name + "/");
        tree.push_back(name + "/file.txt " + std::to_string(folder + 1));
    }
    const auto strategy = GetParam() == "proftpd" ? FTPSListStrategy::mlsd : FTPSListStrategy::list;
    const auto client = connectedClient(true, strategy);

    EXPECT_EQ(sortedPaths(client->listRecursive(accountRoot())), tree);
    // A folder a busy server failed (the whole suite runs beside this test) is asked again in one more
    // run, which the log says.
    const bool retried = debugLog().find("asked again one run at a time") != std::string::npos;
    // The root takes one run and its thirty folders split into three runs of ten. One more run is
    // allowed only when the log shows a folder was asked again.
    EXPECT_EQ(recorder.count(), retried ? 5u : 4u) << "the root, then three shares of ten folders";

    // The launch two after the current count is the first share of the next listing, right after
    // the root run. Its login is refused.
    recorder.refuseLoginOfLaunch(recorder.count() + 2);
    const auto before = recorder.count();
    const auto listing = client->listRecursive(accountRoot());
    EXPECT_EQ(sortedPaths(listing), tree);
    EXPECT_TRUE(listing.unreadableDirectories.empty());
    // Root, three shares and one retry of the refused share make five runs. No folder may end up
    // unreadable or lose its entries.
    EXPECT_EQ(recorder.count() - before, 5u) << "the refused share asked again";
}

TEST_P(FTPSListingTest, AnEmptyRootListsAsNothing) {
    useServer(GetParam());
    const auto client = connectedClient();
    EXPECT_TRUE(client->listRecursive(accountRoot()).entries.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, FTPSListingTest, ::testing::Values("vsftpd-explicit", "proftpd"),
                         [](const auto& info) {
                             // Only two servers are used here, so the short names "vsftpd" and
                             // "proftpd" stay unique.
                             return info.param == "proftpd" ? std::string("proftpd") : std::string("vsftpd");
                         });

TEST_F(FTPSClientServerTest, AWrongPasswordFailsTheListingWithTheLoginAdvice) {
    useServer("vsftpd-explicit");
    // connect itself does not fail with the wrong password. The failure must surface on the first
    // listing as error code 50 carrying curl's exit 67 and its advice text.
    const auto client = connectedClient(true, FTPSListStrategy::list, "wrong-password");
    try {
        client->listRecursive(accountRoot());
        ADD_FAILURE() << "listing with a wrong password succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 50);
        EXPECT_TRUE(
            error.message().starts_with("curl list failed (67) — exit 67: server often rejects extra"))
            << error.message();
    }
}

TEST_F(FTPSClientServerTest, VerificationRejectsACertificateFromAnUntrustedCA) {
    useServer("vsftpd-implicit");
    // Without trust in the test CA, only the verifying client must fail; the non-verifying one
    // must list normally.
    trustTestCA(false);
    const auto verifying = connectedClient(true, FTPSListStrategy::list);
    EXPECT_THROW(verifying->listRecursive(accountRoot()), Error);
    const auto trustingAnything = connectedClient(false, FTPSListStrategy::list);
    EXPECT_NO_THROW(trustingAnything->listRecursive(accountRoot()));
}

TEST_F(FTPSClientServerTest, DeletingAMissingFileCountsAsDeletedButARefusalFails) {
    useServer("vsftpd-explicit");
    const auto client = connectedClient();
    // Deleting a file that does not exist must not throw, and must be logged as already gone.
    client->deleteFile(accountRoot() + "/not there.txt");
    EXPECT_NE(debugLog().find("FTPS delete: already gone"), std::string::npos);

    seedFile("kept/file.txt", "x");
    const auto folder = onServer("kept");
    // With the folder owned by root and set to 0555, the account cannot remove entries from it, so
    // DELE is refused.
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    try {
        client->deleteFile(accountRoot() + "/kept/file.txt");
        ADD_FAILURE() << "a refused delete succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 50);
        EXPECT_EQ(error.message(), "DELE failed (21)");
    }
    ::chmod(folder.c_str(), 0777);
    EXPECT_TRUE(std::filesystem::exists(onServer("kept/file.txt")));
    // The server's 550 reply must appear in the debug log.
    EXPECT_NE(debugLog().find("550"), std::string::npos);
}

// DELE must reach the file in its folder, not a namesake in the login directory.
TEST_F(FTPSClientServerTest, DeleteAndCreateNeverTouchNamesakesInTheLoginDirectory) {
    useServer("proftpd");
    seedFile("sub/same.txt", "in sub");
    seedFile("same.txt", "in test folder");
    seedFile("sub/new/.keep", "a user's file");
    const auto client = connectedClient();

    // The same name exists in the login directory. Only the copy in "sub" may go.
    client->deleteFile(accountRoot() + "/sub/same.txt");
    // The trailing slash must still create both levels, and no .keep placeholder may remain.
    client->createDirectory(accountRoot() + "/other/deeper/");

    EXPECT_FALSE(std::filesystem::exists(onServer("sub/same.txt")));
    EXPECT_EQ(readFile(onServer("same.txt")), "in test folder");
    EXPECT_TRUE(std::filesystem::is_directory(onServer("other/deeper")));
    EXPECT_FALSE(std::filesystem::exists(onServer("other/deeper/.keep")));
}

TEST_F(FTPSClientServerTest, AnEmptyRemoteFileEmptiesTheLocalFile) {
    useServer("vsftpd-implicit");
    seedFile("empty.txt", "");
    const TemporaryFolder local;
    // The stale content must be replaced by an empty file, not left in place.
    writeFile(local.path() / "target", "stale content");
    connectedClient()->download(accountRoot() + "/empty.txt", local.path() / "target");
    EXPECT_EQ(readFile(local.path() / "target"), "");
}

TEST_F(FTPSClientServerTest, AFailedUploadLogsCurlsConversationWithoutThePassword) {
    useServer("vsftpd-explicit");
    seedFile("plain-file", "x");
    const TemporaryFolder local;
    writeFile(local.path() / "f.txt", "content");
    const auto client = connectedClient();
    try {
        // The target's parent is a plain file, so the upload must fail.
        client->upload(local.path() / "f.txt", accountRoot() + "/plain-file/f.txt");
        ADD_FAILURE() << "upload below a file succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 50);
        EXPECT_TRUE(error.message().starts_with("curl failed (")) << error.message();
        EXPECT_EQ(error.message().find(server_.password), std::string::npos);
    }
    const auto log = debugLog();
    EXPECT_NE(log.find("FTPS upload curl verbose (exit "), std::string::npos);
    // The verbose curl conversation is logged with the PASS argument masked as ****.
    EXPECT_NE(log.find("> PASS ****"), std::string::npos);
    expectPasswordNowhere();
}

class FTPSDownloadSizeTest : public FTPSClientServerTest,
                             public ::testing::WithParamInterface<std::string> {};

// curl is told to read one byte past the listed size at most, so a server that sends far more than
// it listed fills nothing.
TEST_P(FTPSDownloadSizeTest, ADownloadStopsRightAfterTheListedSize) {
    useServer(GetParam());
    seedFile("grown.bin", std::string(2 * 1024 * 1024, 'g'));
    seedFile("exact.txt", "0123456789");
    seedFile("empty.txt", "");
    const TemporaryFolder local;
    const auto client = connectedClient();

    try {
        // The third argument is the listed size. The 2 MiB file exceeds it, so the download must
        // fail and write at most 11 bytes, one past the listed size.
        client->download(accountRoot() + "/grown.bin", local.path() / "grown", 10);
        ADD_FAILURE() << "a file larger than listed was taken";
    } catch (const Error& error) {
        EXPECT_NE(error.message().find("more than the 10 bytes"), std::string::npos) << error.message();
    }
    EXPECT_LE(std::filesystem::file_size(local.path() / "grown"), 11u);

    client->download(accountRoot() + "/exact.txt", local.path() / "exact", 10);
    EXPECT_EQ(readFile(local.path() / "exact"), "0123456789");
    // A listed size of zero must still accept an empty file.
    client->download(accountRoot() + "/empty.txt", local.path() / "empty", 0);
    EXPECT_EQ(readFile(local.path() / "empty"), "");
    // A 10-byte file against a listed size of 0 is more than listed, so it must throw.
    EXPECT_THROW(client->download(accountRoot() + "/exact.txt", local.path() / "exact", 0), Error);
}

INSTANTIATE_TEST_SUITE_P(Servers, FTPSDownloadSizeTest, ::testing::Values("vsftpd-explicit", "proftpd"),
                         [](const auto& info) {
                             // "vsftpd-explicit" becomes "vsftpd_explicit" to form a valid test
                             // name.
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace tarnwick::test
