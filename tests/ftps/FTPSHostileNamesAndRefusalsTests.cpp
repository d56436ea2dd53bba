// FTPSViaCurlClient against what real servers show of awkward names, special files, folders they
// will not enter and uploads they refuse.
#include "FTPSTestServers.h"

#include "platform/Error.h"
#include "remote/ftps/FTPSViaCurlClient.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarnwick::test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto position = text.find(part); position != std::string::npos;
         position = text.find(part, position + 1))
        ++count;
    return count;
}

struct ServerCase {
    std::string server;
    FTPSListStrategy strategy;
};

void PrintTo(const ServerCase& testCase, std::ostream* stream) {
    *stream << testCase.server << " strategy " << rawValue(testCase.strategy);
}

class FTPSAwkwardServerTest : public FTPSServerTest {
protected:
    std::unique_ptr<FTPSViaCurlClient>
    connectedClient(FTPSListStrategy strategy = FTPSListStrategy::unknown) {
        RemoteCapabilities capabilities;
        capabilities.ftpsListStrategy = strategy;
        auto client = std::make_unique<FTPSViaCurlClient>(true, server_.mode, capabilities);
        client->connect(server_.host, server_.port, server_.user, server_.password);
        return client;
    }

    // Names in the folder on the server that an upload left behind under a temporary name.
    std::vector<std::string> temporaryLeftovers(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(onServer(relative))) {
            const auto name = item.path().filename().string();
            if (name.starts_with(".trwk-"))
                names.push_back(name);
        }
        return names;
    }
};

class FTPSNameTest : public FTPSAwkwardServerTest, public ::testing::WithParamInterface<ServerCase> {};

// A name with a leading or trailing space comes back exactly as it went up, so the next run finds
// its server counterpart instead of taking it for deleted.
TEST_P(FTPSNameTest, SpacesAtEitherEndOfANameSurviveTheRoundTrip) {
    useServer(GetParam().server);
    const auto client = connectedClient(GetParam().strategy);
    const TemporaryFolder local;
    writeFile(local.path() / "lead", "abc");
    writeFile(local.path() / "trail", "de");

    client->upload(local.path() / "lead", accountRoot() + "/ lead.txt");
    client->upload(local.path() / "trail", accountRoot() + "/sub/trail ");

    EXPECT_EQ(readFile(onServer(" lead.txt")), "abc");
    EXPECT_EQ(readFile(onServer("sub/trail ")), "de");
    const auto listing = client->listRecursive(accountRoot());
    EXPECT_EQ(sortedPaths(listing), (std::vector<std::string>{" lead.txt 3", "sub/", "sub/trail  2"}));
    EXPECT_TRUE(listing.unreadableDirectories.empty());
    client->download(accountRoot() + "/ lead.txt", local.path() / "back");
    EXPECT_EQ(readFile(local.path() / "back"), "abc");
    EXPECT_TRUE(temporaryLeftovers("").empty());
    EXPECT_TRUE(temporaryLeftovers("sub").empty());
}

// Links, pipes and the halves of a name with a line break are no files; the folder holding the broken
// name is reported unknown so nothing in it is taken as deleted, and its other entries stay listed.
TEST_P(FTPSNameTest, SpecialFilesAreSkippedAndABrokenNameLeavesItsFolderUnknown) {
    useServer(GetParam().server);
    seedFile("plain.txt", "12345");
    seedSymlink("link", "plain.txt");
    seedSymlink("dangling", "nowhere");
    // ProFTPD's MLSD calls a pipe a file; only its LIST shows the type.
    if (GetParam().strategy == FTPSListStrategy::list)
        seedPipe("pipe");
    seedFile("odd/a\nb.txt", "x");
    seedFile("odd/ok.txt", "ok");
    const auto client = connectedClient(GetParam().strategy);

    const auto listing = client->listRecursive(accountRoot());

    EXPECT_EQ(sortedPaths(listing), (std::vector<std::string>{"odd/", "odd/ok.txt 2", "plain.txt 5"}));
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"odd/"});
}

// A sub-folder the server will not enter is unknown; the rest of the tree is listed.
TEST_P(FTPSNameTest, ASubFolderTheServerWillNotEnterIsUnreadable) {
    useServer(GetParam().server);
    seedFile("locked/inside.txt", "secret");
    seedFile("open/a.txt", "a");
    ASSERT_EQ(::chmod(onServer("locked").c_str(), 0), 0);
    const auto client = connectedClient(GetParam().strategy);

    const auto listing = client->listRecursive(accountRoot());

    EXPECT_EQ(sortedPaths(listing), (std::vector<std::string>{"locked/", "open/", "open/a.txt 1"}));
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"locked/"});
    EXPECT_THROW(client->listRecursive(accountRoot() + "/locked"), Error) << "the top folder itself fails";
}

INSTANTIATE_TEST_SUITE_P(Servers, FTPSNameTest,
                         ::testing::Values(ServerCase{"vsftpd-explicit", FTPSListStrategy::unknown},
                                           ServerCase{"proftpd", FTPSListStrategy::mlsd},
                                           ServerCase{"proftpd", FTPSListStrategy::list}),
                         [](const auto& info) {
                             return (info.param.server == "proftpd" ? std::string("proftpd_") : "vsftpd_") +
                                    std::string(rawValue(info.param.strategy));
                         });

// A host whose quota ends the transfer (552) leaves the file that was there untouched.
TEST_F(FTPSAwkwardServerTest, AnUploadTheServerCutsOffLeavesTheOldFileWhole) {
    useServer("proftpd");
    seedFile("quota-1k/report.txt", "the old report");
    const TemporaryFolder local;
    writeFile(local.path() / "big", std::string(64 * 1024, 'n'));
    const auto client = connectedClient();

    EXPECT_THROW(client->upload(local.path() / "big", accountRoot() + "/quota-1k/report.txt"), Error);

    EXPECT_EQ(readFile(onServer("quota-1k/report.txt")), "the old report");
    EXPECT_TRUE(temporaryLeftovers("quota-1k").empty());
}

// A host that refuses renames gets the files under their real names, and the log says so once.
TEST_F(FTPSAwkwardServerTest, ARefusedRenameFallsBackToDirectUploadsLoggedOnce) {
    useServer("proftpd");
    seedDirectory("refuses-rename");
    const TemporaryFolder local;
    writeFile(local.path() / "one", "first");
    writeFile(local.path() / "two", "second");
    const auto client = connectedClient();

    client->upload(local.path() / "one", accountRoot() + "/refuses-rename/one.txt");
    client->upload(local.path() / "two", accountRoot() + "/refuses-rename/two.txt");

    EXPECT_EQ(readFile(onServer("refuses-rename/one.txt")), "first");
    EXPECT_EQ(readFile(onServer("refuses-rename/two.txt")), "second");
    EXPECT_TRUE(temporaryLeftovers("refuses-rename").empty());
    EXPECT_EQ(occurrences(debugLog(), "the server refused to rename an upload into place"), 1u) << debugLog();
}

} // namespace
} // namespace tarnwick::test
