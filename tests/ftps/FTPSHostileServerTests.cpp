// The FTPS client against a server that misbehaves on purpose (tests/servers/hostile-ftps-server.py):
// it stalls, sends listings without end or without sense, trees without bottom and files larger than
// listed. None of it may hang a run, fill the disk or memory, or read as deleted files.
#include "FTPSTestServers.h"
#include "HostileFTPSServer.h"

#include "config/FPLog.h"
#include "config/TemporaryPlace.h"
#include "platform/UserDefaults.h"
#include "remote/RemoteErrors.h"
#include "remote/ftps/FTPSViaCurlClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

template <typename Operation> Error errorOf(Operation operation) {
    try {
        operation();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return Error("none", 0, "");
}

// Time-outs short enough for a test, long enough for a loaded machine.
RemoteLimits quickLimits() {
    RemoteLimits limits;
    limits.connectTimeout = 3s;
    limits.lowRateWindow = 3s;
    return limits;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class FTPSHostileServerTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    }

    std::unique_ptr<FTPSViaCurlClient> client(const HostileFTPSServer& server,
                                              RemoteLimits limits = quickLimits()) {
        auto made = std::make_unique<FTPSViaCurlClient>(false, FTPSMode::explicitTLS, RemoteCapabilities{},
                                                        launcher.launcher());
        made->setLimits(limits);
        made->connect("127.0.0.1", server.port(), "ann", "secret");
        return made;
    }

    // Nothing is left in the data folder's temporary place, and nothing went to /tmp.
    void expectNoTemporaryFilesLeft() const {
        const auto place = PrivateTemporaryFolder::place();
        if (std::filesystem::exists(place)) {
            EXPECT_TRUE(std::filesystem::is_empty(place));
        }
        for (const auto& request : launcher.requests())
            for (const auto& argument : request.arguments)
                EXPECT_FALSE(argument.starts_with(std::filesystem::temp_directory_path().string()) &&
                             !argument.starts_with(home().string()))
                    << argument;
    }

    RecordingLauncher launcher;
};

// A server that stops answering is no server that refuses a command: the listing fails after the one
// time-out, with no second try through the other listing commands, and says what happened.
TEST_F(FTPSHostileServerTest, AServerThatStopsAnsweringFailsTheListingAtOnce) {
    for (const char* stall : {"after-user", "during-list"}) {
        SCOPED_TRACE(stall);
        HostileFTPSServer server(nlohmann::json{{"files", {{"a.txt", "alpha"}}}, {"stall", stall}});
        auto ftps = client(server);
        const auto launchesBefore = launcher.count();
        const auto error = errorOf([&] { ftps->listRecursive("/"); });
        EXPECT_THAT(error.message(),
                    MatchesRegex("The server stopped answering while listing \"/\" \\(no answer "
                                 "within [0-9] s\\)\\."));
        EXPECT_EQ(remoteFailureOf(error), RemoteFailure::timedOut);
        ASSERT_NE(error.underlying(), nullptr); // curl's code, for the log
        EXPECT_EQ(error.underlying()->message(), "curl list failed (28)");
        EXPECT_EQ(launcher.count() - launchesBefore, 1u);
    }
}

// A tree without bottom (every folder holds another) is read down to the depth limit and no further;
// below it is unknown. curl goes to each folder with one CWD, not one per level from the top.
TEST_F(FTPSHostileServerTest, ATreeWithoutBottomStopsAtTheDepthLimitWithOneCWDPerFolder) {
    HostileFTPSServer server(nlohmann::json{{"nest", true}});
    auto limits = quickLimits();
    limits.maxListingDepth = 6;
    const auto listing = client(server, limits)->listRecursive("/");

    EXPECT_EQ(listing.entries.size(), 7u);
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"d/d/d/d/d/d/d/"});
    EXPECT_THAT(FPLog::read(), HasSubstr("folder deeper than 6 levels not read path=\"d/d/d/d/d/d/d\""));
    EXPECT_LE(occurrences(server.commands(), "CWD "), 6u) << server.commands();
}

// Listings that never end, or hold more lines than a folder may, stop at their bound: curl cannot
// write more of an answer than the bound, and the answer is read line by line, never held whole.
TEST_F(FTPSHostileServerTest, ListingAnswersPastTheirBoundsFailWithoutFillingDiskOrMemory) {
    auto limits = quickLimits();
    limits.maxListingAnswerBytes = 1 << 20;
    limits.maxEntriesPerFolder = 1000;
    struct Case {
        const char* listing;
        const char* message;
    };
    for (const auto& [listing, message] :
         {Case{"endless", "The server's listing of \"/\" was larger than 1 MiB"},
          Case{"lines:5000", "The server's listing of \"/\" held more than 1000 lines"}}) {
        SCOPED_TRACE(listing);
        HostileFTPSServer server(nlohmann::json{{"listing", listing}});
        const auto error = errorOf([&] { client(server, limits)->listRecursive("/"); });
        EXPECT_THAT(error.message(), HasSubstr(message));
        expectNoTemporaryFilesLeft();
    }
}

// The whole listing is held in memory, so it is bounded too.
TEST_F(FTPSHostileServerTest, AListingWithMoreEntriesThanARunKeepsFails) {
    HostileFTPSServer server(nlohmann::json{{"files", {{"a", "1"}, {"b", "2"}, {"c/d", "3"}, {"c/e", "4"}}}});
    auto limits = quickLimits();
    limits.maxEntriesPerListing = 4;
    const auto error = errorOf([&] { client(server, limits)->listRecursive("/"); });
    EXPECT_EQ(error.message(), remote_errors::listingHasTooManyEntries(4).message());
}

// An empty answer is an empty folder (the engine then asks before deleting anything); an answer that
// means nothing is an unreadable folder, never an empty one.
TEST_F(FTPSHostileServerTest, AnEmptyAnswerIsAnEmptyFolderAndNonsenseIsUnreadable) {
    HostileFTPSServer server(nlohmann::json{{"files", {{"a.txt", "alpha"}}}, {"listing", "empty"}});
    const auto empty = client(server)->listRecursive("/");
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_TRUE(empty.unreadableDirectories.empty());

    server.configure(nlohmann::json{{"files", {{"a.txt", "alpha"}}}, {"listing", "garbage"}});
    const auto garbage = client(server)->listRecursive("/");
    EXPECT_EQ(garbage.unreadableDirectories, std::vector<std::string>{"/"});
    EXPECT_THAT(FPLog::read(), Not(HasSubstr("\x1b"))); // the bytes reach the log spelled out
}

// Files listed at 10 bytes that go on for megabytes stop one byte past their listed size, in a batch
// as for a single file, and fail as larger than listed.
TEST_F(FTPSHostileServerTest, BatchedDownloadsStopOneBytePastTheListedSize) {
    nlohmann::json files;
    std::vector<RemoteDownloadRequest> requests;
    for (int index = 0; index < 4; ++index) {
        const auto name = "f" + std::to_string(index) + ".txt";
        files[name] = "0123456789";
        requests.push_back({"/" + name, home() / name, 10});
    }
    HostileFTPSServer server(nlohmann::json{{"files", files}, {"oversend", 8 << 20}});
    const auto results = client(server)->downloadFiles(requests);

    ASSERT_EQ(results.size(), requests.size());
    for (std::size_t index = 0; index < results.size(); ++index) {
        ASSERT_TRUE(results[index].failure) << index;
        try {
            std::rethrow_exception(results[index].failure);
        } catch (const Error& error) {
            EXPECT_THAT(error.message(), HasSubstr("sent more than the 10 bytes")) << index;
        }
        EXPECT_LE(std::filesystem::file_size(requests[index].localFile), 11u) << index;
    }
    expectNoTemporaryFilesLeft();
}

// Names come from the server: one holding an escape sequence is kept as it is, but reaches the log
// spelled out; curl cannot send such a folder's name back, so what it holds is unknown.
TEST_F(FTPSHostileServerTest, NamesWithEscapeSequencesReachTheLogSpelledOut) {
    HostileFTPSServer server(nlohmann::json{{"files", {{"\x1b[31mred/x.txt", "x"}, {"\x1b[1mbold", "y"}}}});
    const auto listing = client(server)->listRecursive("/");
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].path, "\x1b[1mbold");
    EXPECT_EQ(listing.entries[1].path, "\x1b[31mred/");
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"\x1b[31mred/"});
    const auto log = FPLog::read();
    EXPECT_THAT(log, Not(HasSubstr("\x1b"))) << log;
    EXPECT_THAT(log, HasSubstr("\\x1b[31mred"));
}

} // namespace
} // namespace tarnwick::test
