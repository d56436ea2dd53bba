// WebDAVClient against answers Apache never gives: quota, 507, repeated or absolute hrefs, cycles,
// a second root answer; and the exact requests the client sends.
#include "config/FPLog.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "remote/RemoteErrors.h"
#include "remote/webdav/WebDAVClient.h"
#include "webdav/TinyHttpsServer.h"
#include "webdav/WebDAVTestServer.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <thread>

using namespace tarnwick;
using test::CannedResponse;
using test::RecordedRequest;
using ::testing::HasSubstr;

namespace {

std::string multistatus(const std::vector<std::string>& responses) {
    std::string xml = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
    for (const std::string& response : responses)
        xml += response;
    return xml + "</D:multistatus>";
}

std::string folder(const std::string& href) {
    return "<D:response><D:href>" + href +
           "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

std::string file(const std::string& href, int size = 3) {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:getcontentlength>" +
           std::to_string(size) +
           "</D:getcontentlength><D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>"
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

std::string quota(std::int64_t used, std::int64_t available) {
    return multistatus({"<D:response><D:href>/</D:href><D:propstat><D:prop><D:quota-used-bytes>" +
                        std::to_string(used) + "</D:quota-used-bytes><D:quota-available-bytes>" +
                        std::to_string(available) +
                        "</D:quota-available-bytes></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                        "</D:response>"});
}

CannedResponse answer(int status, std::string body = "") {
    CannedResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

CannedResponse multistatusAnswer(const std::string& body) {
    CannedResponse response = answer(207, body);
    response.headers = {{"Content-Type", "application/xml; charset=utf-8"}};
    return response;
}

// The listing of "/r/": the folders f0 to f11.
CannedResponse twelveFoldersOfR() {
    std::vector<std::string> children;
    for (int index = 0; index < 12; ++index)
        children.push_back(folder("/r/f" + std::to_string(index) + "/"));
    return multistatusAnswer(multistatus(children));
}

CannedResponse droppedConnection() {
    CannedResponse response;
    response.dropConnection = true;
    return response;
}

// Counts the requests being answered at once, each held for `pause` so the others of its round arrive
// meanwhile, and keeps the most seen.
struct RequestsInFlight {
    std::atomic<int> now{0};
    std::atomic<int> most{0};

    void hold(std::chrono::milliseconds pause) {
        const int current = ++now;
        for (int seen = most; current > seen && !most.compare_exchange_weak(seen, current);) {
        }
        std::this_thread::sleep_for(pause);
        --now;
    }
};

// Answers by method and target; anything else is 404.
using Routes = std::map<std::pair<std::string, std::string>, CannedResponse>;

std::vector<std::string> pathsOf(const RemoteListing& listing) {
    std::vector<std::string> paths;
    for (const auto& entry : listing.entries)
        paths.push_back(entry.path);
    return paths;
}

// An upload's temporary name is random; tests name it "{temp}".
std::string withTemporaryNamesMarked(const std::string& target) {
    static const std::regex temporary(R"(\.tarnwick-upload-[0-9A-F-]+\.part)");
    return std::regex_replace(target, temporary, "{temp}");
}

std::vector<std::string> requestLines(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> lines;
    for (const auto& request : requests)
        lines.push_back(request.method + " " + withTemporaryNamesMarked(request.target));
    return lines;
}

class WebDAVFixtureTest : public test::IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        const auto found = test::apacheWebDAV();
        ASSERT_TRUE(found)
            << "the Apache WebDAV test server is not running; its test CA signs this server too";
        apache = *found;
        ::setenv("SSL_CERT_FILE", apache.caFile.c_str(), 1);
        UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    }
    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        IsolatedHomeTest::TearDown();
    }

    // Routes name an upload's temporary file "{temp}"; anything not routed is 404.
    void serve(Routes routes) {
        routes_ = std::move(routes);
        serveWith([this](const RecordedRequest& request) {
            const auto found = routes_.find({request.method, withTemporaryNamesMarked(request.target)});
            return found == routes_.end() ? answer(404, "not here") : found->second;
        });
    }

    void serveWith(test::TinyHttpsServer::Handler handler) {
        server_.reset();
        server_.emplace(apache.serverCertificate, apache.serverKey, std::move(handler));
        port = server_->port();
        client.connect("127.0.0.1", port, "anna", "p\xC3\xA4ss:word");
    }

    std::vector<RecordedRequest> requests() const { return server_->requests(); }

    test::ApacheWebDAV apache;
    WebDAVClient client{webdav::ListingLimits{64, {1000, 256 * 1024}}};
    int port = 0;

private:
    Routes routes_;
    std::optional<test::TinyHttpsServer> server_;
};

TEST_F(WebDAVFixtureTest, ListingSendsTheFixedHeadersAndBody) {
    serve({{{"PROPFIND", "/dav/"}, multistatusAnswer(multistatus({folder("/dav/")}))}});
    client.listRecursive("/dav");
    const RecordedRequest request = requests().at(0);
    EXPECT_EQ(request.headers.at("user-agent"), "Tarnwick/" TARNWICK_VERSION " (WebDAV)");
    EXPECT_EQ(request.headers.at("authorization"), "Basic YW5uYTpww6Rzczp3b3Jk");
    EXPECT_EQ(request.headers.at("depth"), "1");
    EXPECT_EQ(request.headers.at("content-type"), "application/xml; charset=utf-8");
    EXPECT_EQ(request.headers.count("expect"), 0u);
    EXPECT_EQ(request.body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
              "    <d:getcontentlength/>\n    <d:getlastmodified/>\n    <d:resourcetype/>\n"
              "    <d:getetag/>\n  </d:prop>\n</d:propfind>");
}

TEST_F(WebDAVFixtureTest, NoAuthorizationWithoutAPassword) {
    serve({{{"PROPFIND", "/"}, multistatusAnswer(multistatus({}))}});
    client.connect("127.0.0.1", port, "anna", "");
    client.listRecursive("/");
    EXPECT_EQ(requests().at(0).headers.count("authorization"), 0u);
}

TEST_F(WebDAVFixtureTest, HrefsThatRepeatTheSyncRootOrAreAbsoluteGiveRelativePaths) {
    serve({{{"PROPFIND", "/dav/Drive/"},
            multistatusAnswer(multistatus({folder("/dav/Drive/"), file("/dav/Drive/dav/Drive/a.txt"),
                                           file("https://elsewhere.example/dav/Drive/b%2541.txt"),
                                           file("dav/Drive/c.txt")}))}});
    const RemoteListing listing = client.listRecursive("dav/Drive");
    EXPECT_EQ(pathsOf(listing), (std::vector<std::string>{"a.txt", "b%41.txt", "c.txt"}));
    EXPECT_EQ(listing.entries.at(0).mtime, 784111777);
}

TEST_F(WebDAVFixtureTest, PathsLeavingTheTreeAndNonPositiveTimesAreDropped) {
    const std::string epochFile =
        "<D:response><D:href>/r/old.txt</D:href><D:propstat><D:prop>"
        "<D:getlastmodified>Thu, 01 Jan 1970 00:00:00 GMT</D:getlastmodified></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    serve(
        {{{"PROPFIND", "/r/"}, multistatusAnswer(multistatus({file("/r/a/../../escape.txt"), epochFile}))}});
    const RemoteListing listing = client.listRecursive("/r");
    ASSERT_EQ(pathsOf(listing), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(listing.entries[0].mtime, std::nullopt);
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV skip unsafe listing path=\"a/../../escape.txt\""));
}

// A file whose answer gives no length has an unknown size, not a size of 0; an answer of 0 is known.
TEST_F(WebDAVFixtureTest, AFileWithoutALengthHasAnUnknownSize) {
    const std::string noLength =
        "<D:response><D:href>/r/unsized.txt</D:href><D:propstat><D:prop>"
        "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    serve({{{"PROPFIND", "/r/"},
            multistatusAnswer(multistatus(
                {noLength, file("/r/empty.txt", 0), file("/r/sized.txt", 5), folder("/r/sub/")}))},
           {{"PROPFIND", "/r/sub/"}, multistatusAnswer(multistatus({}))}});
    const RemoteListing listing = client.listRecursive("/r");
    ASSERT_EQ(pathsOf(listing), (std::vector<std::string>{"empty.txt", "sized.txt", "sub/", "unsized.txt"}));
    EXPECT_EQ(listing.entries[0], (RemoteListingEntry{"empty.txt", 0, false, 784111777, true}));
    EXPECT_EQ(listing.entries[1], (RemoteListingEntry{"sized.txt", 5, false, 784111777, true}));
    EXPECT_EQ(listing.entries[2], (RemoteListingEntry{"sub/", 0, true, std::nullopt, true}));
    EXPECT_EQ(listing.entries[3], (RemoteListingEntry{"unsized.txt", 0, false, 784111777, false}));
}

// Sibling folders are asked for at the same time, on a few connections.
TEST_F(WebDAVFixtureTest, SiblingFoldersAreListedConcurrently) {
    RequestsInFlight inFlight;
    serveWith([&](const RecordedRequest& request) {
        if (request.method != "PROPFIND" || !request.target.starts_with("/r"))
            return answer(404);
        // More folders than are asked for at once, so the cap shows.
        if (request.target == "/r/" || request.target == "/r")
            return twelveFoldersOfR();
        inFlight.hold(std::chrono::milliseconds(200));
        return multistatusAnswer(multistatus({file(request.target + "x.txt")}));
    });
    const RemoteListing listing = client.listRecursive("/r");
    EXPECT_EQ(listing.entries.size(), 24u);
    EXPECT_TRUE(listing.unreadableDirectories.empty());
    EXPECT_GT(inFlight.most.load(), 1);
    EXPECT_LE(inFlight.most.load(), static_cast<int>(webdav::kConcurrentListingRequests));
    EXPECT_EQ(requests().size(), 14u) << "one request per folder, the root twice";
}

// A server that turns some of the simultaneous requests away (busy) is asked for those folders again
// one at a time, and the listing is whole.
TEST_F(WebDAVFixtureTest, FoldersABusyServerTurnedAwayAreAskedAgain) {
    std::atomic<int> turnedAway{0};
    serveWith([&](const RecordedRequest& request) {
        if (request.method != "PROPFIND" || !request.target.starts_with("/r"))
            return answer(404);
        if (request.target == "/r/" || request.target == "/r")
            return twelveFoldersOfR();
        if (turnedAway++ < 3)
            return answer(503, "busy");
        return multistatusAnswer(multistatus({file(request.target + "x.txt")}));
    });
    const RemoteListing listing = client.listRecursive("/r");
    EXPECT_EQ(listing.entries.size(), 24u);
    EXPECT_TRUE(listing.unreadableDirectories.empty());
    EXPECT_EQ(requests().size(), 17u) << "one request per folder, the root twice, three asked again";
}

// Collections the listing showed, and those made earlier, get no MKCOL.
TEST_F(WebDAVFixtureTest, NoMkcolForCollectionsAlreadyKnown) {
    serve({{{"PROPFIND", "/dav/Drive/"}, multistatusAnswer(multistatus({folder("/dav/Drive/a/")}))},
           {{"PROPFIND", "/dav/Drive/a/"}, multistatusAnswer(multistatus({}))},
           {{"MKCOL", "/dav/Drive/a/b/"}, answer(201, "")},
           {{"PUT", "/dav/Drive/a/b/{temp}"}, answer(201, "")},
           {{"MOVE", "/dav/Drive/a/b/{temp}"}, answer(204, "")}});
    client.listRecursive("dav/Drive");
    const auto local = home() / "c.txt";
    test::writeFile(local, "content");
    client.upload(local, "/dav/Drive/a/b/one.txt");
    client.upload(local, "/dav/Drive/a/b/two.txt");
    client.createDirectory("/dav/Drive/a/b");
    client.createDirectory("/dav/Drive/a");
    std::vector<std::string> mkcols;
    for (const auto& line : requestLines(requests()))
        if (line.starts_with("MKCOL"))
            mkcols.push_back(line);
    EXPECT_EQ(mkcols, std::vector<std::string>{"MKCOL /dav/Drive/a/b/"});
}

TEST_F(WebDAVFixtureTest, RootMergeAddsWhatOnlyTheSlashlessURLAnswers) {
    serve({{{"PROPFIND", "/dav/Drive/"}, multistatusAnswer(multistatus({file("/dav/Drive/a.txt")}))},
           {{"PROPFIND", "/dav/Drive"},
            multistatusAnswer(multistatus({file("/dav/Drive/a.txt", 99), file("/dav/Drive/b.txt")}))}});
    const RemoteListing listing = client.listRecursive("/dav/Drive/");
    EXPECT_EQ(pathsOf(listing), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(listing.entries.at(0).size, 3); // the first answer wins
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV root merge: primary entries=1 merged=2"));
}

TEST_F(WebDAVFixtureTest, AFolderListedTwiceIsWalkedOnce) {
    serve({{{"PROPFIND", "/r/"}, multistatusAnswer(multistatus({folder("/r/a/"), folder("/r/x/a/")}))},
           {{"PROPFIND", "/r/a/"}, multistatusAnswer(multistatus({folder("/r/a/"), file("/r/a/f.txt")}))}});
    const RemoteListing listing = client.listRecursive("r");
    EXPECT_EQ(pathsOf(listing), (std::vector<std::string>{"a/", "a/f.txt", "x/a/"}));
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"x/a/"});
    EXPECT_EQ(requestLines(requests()),
              (std::vector<std::string>{"PROPFIND /r/", "PROPFIND /r", "PROPFIND /r/a/"}));
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV skip PROPFIND duplicate/cycle normPath=\"r/a\""));
}

TEST_F(WebDAVFixtureTest, AnySubFolderFailureLeavesItUnreadableButARootFailureEndsTheWalk) {
    serve({{{"PROPFIND", "/r/"},
            multistatusAnswer(multistatus({folder("/r/gone/"), folder("/r/broken/"), folder("/r/closed/"),
                                           folder("/r/garbled/"), file("/r/f.txt")}))},
           {{"PROPFIND", "/r/broken/"}, answer(500, "boom")},
           {{"PROPFIND", "/r/closed/"}, droppedConnection()},
           {{"PROPFIND", "/r/garbled/"}, multistatusAnswer("<D:multistatus")}});
    const RemoteListing listing = client.listRecursive("/r");
    EXPECT_EQ(pathsOf(listing),
              (std::vector<std::string>{"broken/", "closed/", "f.txt", "garbled/", "gone/"}));
    EXPECT_EQ(listing.unreadableDirectories,
              (std::vector<std::string>{"broken/", "closed/", "garbled/", "gone/"}));
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV PROPFIND 500, skipping subdir \"r/broken\""));

    serve({{{"PROPFIND", "/r/"}, answer(500, "boom")}});
    try {
        client.listRecursive("/r");
        FAIL() << "a failing root was listed as empty";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "PROPFIND failed: 500");
    }
}

// A server that answers every folder below /r/ with one sub-folder, ten thousand levels deep.
TEST_F(WebDAVFixtureTest, ATreeTenThousandFoldersDeepIsCutAtTheDepthLimit) {
    serveWith([](const RecordedRequest& request) {
        const std::size_t depth = std::count(request.target.begin(), request.target.end(), '/') - 2;
        if (request.method != "PROPFIND" || !request.target.starts_with("/r/") || depth >= 10'000)
            return answer(404);
        return multistatusAnswer(multistatus({folder(request.target), folder(request.target + "d/")}));
    });
    const RemoteListing listing = client.listRecursive("/r");
    ASSERT_EQ(listing.entries.size(), 65u);
    std::string deepest;
    for (int level = 0; level < 65; ++level)
        deepest += "d/";
    EXPECT_EQ(listing.entries.back().path, deepest);
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{deepest});
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV folder deeper than 64 levels left unread"));
}

TEST_F(WebDAVFixtureTest, AFolderListingAnAncestorAsItsChildIsNotWalkedAgain) {
    // Every folder below the root names the root as its child, however deep it is asked.
    serveWith([](const RecordedRequest& request) {
        if (request.method != "PROPFIND" || !request.target.starts_with("/r"))
            return answer(404);
        if (request.target == "/r/" || request.target == "/r")
            return multistatusAnswer(multistatus({folder("/r/"), folder("/r/a/")}));
        return multistatusAnswer(multistatus({folder(request.target), folder("/r/")}));
    });
    const RemoteListing listing = client.listRecursive("/r");
    EXPECT_EQ(pathsOf(listing), (std::vector<std::string>{"a/", "a/r/"}));
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"a/r/"});
    EXPECT_EQ(requestLines(requests()),
              (std::vector<std::string>{"PROPFIND /r/", "PROPFIND /r", "PROPFIND /r/a/"}));
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV skip PROPFIND duplicate/cycle normPath=\"r/a/r\""));
}

TEST_F(WebDAVFixtureTest, AnAnswerPastTheLimitsFailsItsFolder) {
    std::vector<std::string> many;
    for (int index = 0; index < 1001; ++index)
        many.push_back(file("/r/many/f" + std::to_string(index)));
    const std::string padding(300 * 1024, ' ');
    serve({{{"PROPFIND", "/r/"},
            multistatusAnswer(multistatus({folder("/r/many/"), folder("/r/huge/"), file("/r/kept.txt")}))},
           {{"PROPFIND", "/r/many/"}, multistatusAnswer(multistatus(many))},
           {{"PROPFIND", "/r/huge/"}, multistatusAnswer(multistatus({padding, file("/r/huge/x")}))}});
    const RemoteListing listing = client.listRecursive("/r");
    EXPECT_EQ(pathsOf(listing), (std::vector<std::string>{"huge/", "kept.txt", "many/"}));
    EXPECT_EQ(listing.unreadableDirectories, (std::vector<std::string>{"huge/", "many/"}));

    serve({{{"PROPFIND", "/r/"}, multistatusAnswer(multistatus(many))}});
    try {
        client.listRecursive("/r");
        FAIL() << "an oversized root listing was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "WebDAV");
        EXPECT_EQ(error.code(), 5);
        EXPECT_EQ(error.message(), "Folder listing too large (more than 1000 entries)");
    }
}

// Each answer is bounded, and so is the whole tree, which a run holds in memory.
TEST_F(WebDAVFixtureTest, AListingWithMoreEntriesThanARunKeepsFails) {
    serve({{{"PROPFIND", "/r/"},
            multistatusAnswer(multistatus({folder("/r/"), folder("/r/a/"), file("/r/f.txt")}))},
           {{"PROPFIND", "/r/a/"},
            multistatusAnswer(multistatus(
                {folder("/r/a/"), file("/r/a/g.txt"), file("/r/a/h.txt"), file("/r/a/i.txt")}))}});
    RemoteLimits limits;
    limits.maxEntriesPerListing = 4;
    client.setLimits(limits);
    EXPECT_EQ(pathsOf(client.listRecursive("/r/a")).size(), 3u);
    try {
        client.listRecursive("/r");
        FAIL() << "a listing past the bound was used";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), remote_errors::listingHasTooManyEntries(4).message());
    }
}

TEST_F(WebDAVFixtureTest, MalformedListingFailsWithCode3) {
    serve({{{"PROPFIND", "/r/"}, multistatusAnswer("<D:multistatus")}});
    try {
        client.listRecursive("r");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 3);
    }
}

TEST_F(WebDAVFixtureTest, UploadCreatesParentsFromTheTopAndMovesATemporaryIntoPlace) {
    serve({{{"PROPFIND", "/dav/Drive/"}, multistatusAnswer(multistatus({}))},
           {{"MKCOL", "/dav/Drive/a/"}, answer(405, "exists")},
           {{"MKCOL", "/dav/Drive/a/b/"}, answer(201, "")},
           {{"PUT", "/dav/Drive/a/b/{temp}"}, answer(201, "")},
           {{"MOVE", "/dav/Drive/a/b/{temp}"}, answer(204, "")},
           {{"PROPFIND", "/dav/Drive/a/b/c%20d.txt"},
            multistatusAnswer(multistatus({file("/dav/Drive/a/b/c%20d.txt", 7)}))}});
    client.listRecursive("dav/Drive");
    const auto local = home() / "c.txt";
    test::writeFile(local, "content");
    const auto reported = client.upload(local, "/dav/Drive/a/b/c d.txt");
    const auto sent = requests();
    EXPECT_EQ(requestLines(sent),
              (std::vector<std::string>{"PROPFIND /dav/Drive/", "PROPFIND /dav/Drive", "MKCOL /dav/Drive/a/",
                                        "MKCOL /dav/Drive/a/b/", "PUT /dav/Drive/a/b/{temp}",
                                        "MOVE /dav/Drive/a/b/{temp}", "PROPFIND /dav/Drive/a/b/c%20d.txt"}));
    const RecordedRequest& put = sent.at(4);
    EXPECT_EQ(put.body, "content");
    EXPECT_EQ(put.headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(put.headers.count("expect"), 0u);
    EXPECT_EQ(sent.at(5).headers.at("destination"),
              "https://127.0.0.1:" + std::to_string(port) + "/dav/Drive/a/b/c%20d.txt");
    EXPECT_EQ(sent.at(5).headers.at("overwrite"), "T");
    // What the server lists for the file afterwards, asked for the file alone.
    EXPECT_EQ(sent.back().headers.at("depth"), "0");
    EXPECT_EQ(reported, (RemoteListingEntry{"/dav/Drive/a/b/c d.txt", 7, false, 784111777}));
}

// The files of a batch go at the same time on a few connections; those a busy server turned away are
// sent again, and each result belongs to its own file.
TEST_F(WebDAVFixtureTest, UploadsOfABatchGoSideBySideAndTurnedAwayFilesAreSentAgain) {
    RequestsInFlight inFlight;
    std::atomic<int> turnedAway{0};
    serveWith([&](const RecordedRequest& request) {
        if (request.method == "PUT") {
            if (turnedAway++ < 2)
                return answer(503, "busy");
            inFlight.hold(std::chrono::milliseconds(100));
            return answer(201);
        }
        if (request.method == "MOVE")
            return answer(201);
        if (request.method == "DELETE")
            return answer(204);
        if (request.method == "PROPFIND")
            return multistatusAnswer(
                multistatus({file(request.target, static_cast<int>(request.target.size()))}));
        return answer(404);
    });
    std::vector<RemoteUploadRequest> uploads;
    for (int index = 0; index < 10; ++index) {
        const auto local = home() / std::to_string(index);
        test::writeFile(local, "x");
        uploads.push_back({local, "/f" + std::to_string(index) + ".txt", UploadTarget::nothing()});
    }
    const auto results = client.uploadFiles(uploads);
    ASSERT_EQ(results.size(), uploads.size());
    for (std::size_t index = 0; index < uploads.size(); ++index) {
        EXPECT_FALSE(results[index].failure) << index;
        EXPECT_EQ(results[index].listed.path, uploads[index].remotePath);
        EXPECT_EQ(results[index].listed.size, static_cast<std::int64_t>(uploads[index].remotePath.size()));
    }
    EXPECT_GT(inFlight.most.load(), 1);
    EXPECT_LE(inFlight.most.load(), static_cast<int>(webdav::kTransfersSideBySide));
    EXPECT_EQ(turnedAway.load(), 12) << "two PUTs turned away, each sent again";
}

// Downloads of a batch go at the same time too; those a busy server turned away are fetched again.
TEST_F(WebDAVFixtureTest, DownloadsOfABatchGoSideBySideAndTurnedAwayFilesAreFetchedAgain) {
    RequestsInFlight inFlight;
    std::atomic<int> turnedAway{0};
    serveWith([&](const RecordedRequest& request) {
        if (request.method != "GET")
            return answer(404);
        if (turnedAway++ < 2)
            return answer(503, "busy");
        inFlight.hold(std::chrono::milliseconds(100));
        return answer(200, "content of " + request.target);
    });
    std::vector<RemoteDownloadRequest> downloads;
    for (int index = 0; index < 10; ++index)
        downloads.push_back(
            {"/f" + std::to_string(index) + ".txt", home() / std::to_string(index), std::nullopt});
    const auto results = client.downloadFiles(downloads);
    ASSERT_EQ(results.size(), downloads.size());
    for (std::size_t index = 0; index < downloads.size(); ++index) {
        EXPECT_FALSE(results[index].failure) << index;
        EXPECT_EQ(test::readFile(downloads[index].localFile), "content of " + downloads[index].remotePath);
    }
    EXPECT_GT(inFlight.most.load(), 1);
    EXPECT_LE(inFlight.most.load(), static_cast<int>(webdav::kTransfersSideBySide));
    EXPECT_EQ(turnedAway.load(), 12) << "two GETs turned away, each sent again";
}

TEST_F(WebDAVFixtureTest, UploadBelowTheServerRootAlsoCreatesItsParents) {
    serve({{{"PROPFIND", "/"}, multistatusAnswer(multistatus({}))},
           {{"MKCOL", "/a/"}, answer(201)},
           {{"MKCOL", "/a/b/"}, answer(201)},
           {{"PUT", "/a/b/{temp}"}, answer(201)},
           {{"MOVE", "/a/b/{temp}"}, answer(201)}});
    const auto local = home() / "c.txt";
    test::writeFile(local, "content");
    client.upload(local, "a/b/c.txt"); // no listing yet: the parents are not known to be needed
    client.listRecursive("/");
    // The server does not answer the question after the upload: size and time stay unknown.
    EXPECT_EQ(client.upload(local, "a/b/c.txt"), (RemoteListingEntry{"a/b/c.txt", 0, false, std::nullopt}));
    EXPECT_EQ(requestLines(requests()),
              (std::vector<std::string>{"PUT /a/b/{temp}", "MOVE /a/b/{temp}", "PROPFIND /a/b/c.txt",
                                        "PROPFIND /", "MKCOL /a/", "MKCOL /a/b/", "PUT /a/b/{temp}",
                                        "MOVE /a/b/{temp}", "PROPFIND /a/b/c.txt"}));
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV ensureParents: sync root not set yet"));
}

TEST_F(WebDAVFixtureTest, AFullServerFailsThePutWith507AndNeverTouchesTheRealName) {
    serve({{{"PUT", "/{temp}"}, answer(507, "Insufficient Storage")}, {{"DELETE", "/{temp}"}, answer(204)}});
    const auto local = home() / "f.bin";
    test::writeFile(local, "x");
    try {
        client.upload(local, "/f.bin");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "WebDAV");
        EXPECT_EQ(error.code(), 507);
        EXPECT_EQ(error.message(), "PUT failed: 507");
    }
    EXPECT_EQ(requestLines(requests()), (std::vector<std::string>{"PUT /{temp}", "DELETE /{temp}"}));
}

TEST_F(WebDAVFixtureTest, AServerRefusingMoveGetsDirectUploadsLoggedOnce) {
    serve({{{"PUT", "/{temp}"}, answer(201)},
           {{"MOVE", "/{temp}"}, answer(405, "no MOVE here")},
           {{"DELETE", "/{temp}"}, answer(204)},
           {{"PUT", "/f.bin"}, answer(201)},
           {{"PUT", "/g.bin"}, answer(201)}});
    const auto local = home() / "f.bin";
    test::writeFile(local, "x");
    client.upload(local, "/f.bin");
    client.upload(local, "/g.bin");
    EXPECT_EQ(requestLines(requests()),
              (std::vector<std::string>{"PUT /{temp}", "MOVE /{temp}", "DELETE /{temp}", "PUT /f.bin",
                                        "PROPFIND /f.bin", "PUT /g.bin", "PROPFIND /g.bin"}));
    const std::string log = FPLog::read();
    const std::string line = "WebDAV server refused MOVE";
    ASSERT_THAT(log, HasSubstr(line));
    EXPECT_EQ(log.find(line), log.rfind(line));
}

TEST_F(WebDAVFixtureTest, LenientMkcolOnlyStopsForRefusals) {
    serve({{{"PROPFIND", "/root/"}, multistatusAnswer(multistatus({}))},
           {{"MKCOL", "/root/odd/"}, answer(500, "")},
           {{"MKCOL", "/root/odd/locked/"}, answer(401, "")}});
    client.listRecursive("root");
    const auto local = home() / "x";
    test::writeFile(local, "x");
    try {
        client.upload(local, "root/odd/locked/x");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "MKCOL not allowed: 401 (path /root/odd/locked)");
    }
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV MKCOL (non-fatal) path=\"/root/odd\" status=500"));
    try {
        client.createDirectory("/root/odd");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "MKCOL failed: 500");
    }
}

// Two of a run's connections making one collection at once: Apache refuses the slower MKCOL with 403.
// A refused collection that exists is made; one that does not is a refusal.
TEST_F(WebDAVFixtureTest, ARefusedMkcolOfACollectionThatExistsNowIsNoRefusal) {
    serve({{{"PROPFIND", "/root/"}, multistatusAnswer(multistatus({}))},
           {{"MKCOL", "/root/raced/"}, answer(403, "")},
           {{"PROPFIND", "/root/raced/"}, multistatusAnswer(multistatus({folder("/root/raced/")}))},
           {{"PUT", "/root/raced/{temp}"}, answer(201)},
           {{"MOVE", "/root/raced/{temp}"}, answer(204)},
           {{"MKCOL", "/root/refused/"}, answer(403, "")},
           {{"PROPFIND", "/root/refused/"}, answer(404)}});
    client.listRecursive("root");
    const auto local = home() / "x";
    test::writeFile(local, "x");
    client.upload(local, "root/raced/x");
    EXPECT_THAT(requestLines(requests()), testing::Contains("MOVE /root/raced/{temp}"));
    try {
        client.upload(local, "root/refused/x");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "MKCOL not allowed: 403 (path /root/refused)");
    }
}

TEST_F(WebDAVFixtureTest, QuotaIsAskedOfTheRootThenTheServerRoot) {
    serve({{{"PROPFIND", "/dav/"}, multistatusAnswer(quota(0, 0))},
           {{"PROPFIND", "/"}, multistatusAnswer(quota(30, 70))}});
    EXPECT_EQ(client.diskSpace("/dav/"), (RemoteDiskSpace{30, 100}));
    EXPECT_EQ(requestLines(requests()), (std::vector<std::string>{"PROPFIND /dav/", "PROPFIND /"}));
    EXPECT_EQ(requests().at(0).headers.at("depth"), "0");
    EXPECT_THAT(requests().at(0).body, HasSubstr("<d:quota-available-bytes/>"));

    serve({{{"PROPFIND", "/"}, multistatusAnswer(quota(10, 0))}});
    EXPECT_EQ(client.diskSpace("/"), (RemoteDiskSpace{10, 10}));
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(WebDAVFixtureTest, QuotaThatIsNegativeOrCannotBeSummedIsUnknown) {
    for (const auto& [used, available] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {INT64_MAX, 5}, {5000, -3}, {-2, -2}, {-3, 100}}) {
        serve({{{"PROPFIND", "/"}, multistatusAnswer(quota(used, available))}});
        EXPECT_EQ(client.diskSpace(""), std::nullopt) << used << " " << available;
    }
}

TEST_F(WebDAVFixtureTest, ATransportFailureIsPassedOn) {
    serve({{{"PROPFIND", "/"}, droppedConnection()}});
    try {
        client.diskSpace("/");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "libcurl");
    }
}

} // namespace
