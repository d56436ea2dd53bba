// The WebDAV connection test: input checks, Apache (no quota) and a server that answers quota.
#include "platform/Error.h"
#include "remote/ConnectionTester.h"
#include "remote/webdav/WebDAVClient.h"
#include "webdav/TinyHttpsServer.h"
#include "webdav/WebDAVTestServer.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using test::CannedResponse;
using test::RecordedRequest;

namespace {

// The port is a 64-bit value, so out-of-range numbers such as 70000 reach the tester unchanged.
AppGroupConfig webdavAccount(std::string host, std::int64_t port, std::string user, std::string password,
                             std::string root) {
    AppGroupConfig config;
    config.protocolType = SyncProtocol::webdav;
    config.host = std::move(host);
    config.port = port;
    config.username = std::move(user);
    config.password = std::move(password);
    config.rootPath = std::move(root);
    return config;
}

// Returns the Error that the action throws. If nothing is thrown, it records a failure and returns
// a placeholder so the caller's checks still run and fail.
template <typename Action> Error errorOf(Action action) {
    try {
        action();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "the test did not fail";
    return Error("none", 0, "");
}

// The answer to a Depth 0 quota request for /dav/: 300 bytes used and 700 available.
const std::string kQuotaAnswer =
    "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/</D:href><D:propstat><D:prop>"
    "<D:quota-used-bytes>300</D:quota-used-bytes><D:quota-available-bytes>700</D:quota-available-bytes>"
    "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
// A multistatus with no response elements: a collection with nothing inside.
const std::string kEmptyListing = "<D:multistatus xmlns:D=\"DAV:\"/>";

// Answers listings (Depth 1) with an empty collection and quota requests (Depth 0) as told.
CannedResponse quotaServer(const RecordedRequest& request, bool quotaWorks) {
    CannedResponse response;
    response.status = 207;
    // Both kinds of request get status 207. A Depth 1 request gets the empty listing and any other
    // Depth gets the quota answer.
    response.body = request.headers.at("depth") == "1" ? kEmptyListing : kQuotaAnswer;
    // Only a Depth 0 request, and only when quotaWorks is false, gets the connection closed
    // instead of an answer.
    response.dropConnection = request.headers.at("depth") == "0" && !quotaWorks;
    return response;
}

class WebDAVConnectionTest : public test::IsolatedHomeTest {
protected:
    // SetUp fails when the Apache test server cannot be found. SSL_CERT_FILE points libcurl at the
    // test CA, which the clients then trust.
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        const auto found = test::apacheWebDAV();
        ASSERT_TRUE(found) << "the Apache WebDAV test server is not running (tests/servers/apache-webdav.sh)";
        apache = *found;
        ::setenv("SSL_CERT_FILE", apache.caFile.c_str(), 1);
    }
    // The variable is cleared so that it does not reach later tests.
    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        IsolatedHomeTest::TearDown();
    }

    test::ApacheWebDAV apache;
};

TEST(WebDAVConnectionTestInput, BadInputFailsBeforeAnyTraffic) {
    // Each case is host, port, user and expected message. Ports 0 and 70000 are refused and 65535
    // is accepted. An empty host together with an empty user reports the host, so host and port
    // are checked before the username.
    const std::vector<std::tuple<std::string, std::int64_t, std::string, std::string>> cases = {
        {"", 443, "anna", "Invalid host or port"},    {"h", 0, "anna", "Invalid host or port"},
        {"h", 70000, "anna", "Invalid host or port"}, {"", 443, "", "Invalid host or port"},
        {"h", 65535, "", "Username is required"},
    };
    for (const auto& [host, port, user, message] : cases) {
        const Error error =
            errorOf([&] { ConnectionTester::testWebDAV(webdavAccount(host, port, user, "pw", "/")); });
        // Every input error uses the "Tarnwick" domain with code 2.
        EXPECT_EQ(error.domain(), "Tarnwick");
        EXPECT_EQ(error.code(), 2);
        EXPECT_EQ(error.message(), message) << host << ":" << port << " user '" << user << "'";
    }
}

TEST_F(WebDAVConnectionTest, ApachePassesWithoutQuota) {
    // A unique folder keeps runs apart on the shared server.
    const std::string root = "/" + test::uniqueFolderName("tester");
    WebDAVClient setup;
    setup.connect(apache.host, apache.port, apache.user, apache.password);
    setup.createDirectory(root);

    // The root is given with leading spaces and a trailing newline, and still passes.
    const RemoteCapabilities capabilities = ConnectionTester::testWebDAV(
        webdavAccount(apache.host, apache.port, apache.user, apache.password, "  " + root + "\n"));
    // A WebDAV test leaves the SFTP and FTPS fields at their unknown values.
    EXPECT_EQ(capabilities.sftpSSHExecSupported, std::nullopt);
    EXPECT_EQ(capabilities.ftpsListStrategy, FTPSListStrategy::unknown);
    // Apache gives no quota, so quota and disk space are reported as unsupported.
    EXPECT_EQ(capabilities.webdavQuotaSupported, false);
    EXPECT_EQ(capabilities.remoteDiskSpaceLikelySupported, false);
}

TEST_F(WebDAVConnectionTest, AMissingOrForbiddenRootOrWrongPasswordFails) {
    // A root that does not exist fails on its PROPFIND with 404.
    EXPECT_EQ(errorOf([&] {
                  ConnectionTester::testWebDAV(
                      webdavAccount(apache.host, apache.port, apache.user, apache.password, "/absent-root"));
              }).message(),
              "PROPFIND failed: 404");
    // A wrong password fails with 401 even when the root is empty.
    EXPECT_EQ(errorOf([&] {
                  ConnectionTester::testWebDAV(
                      webdavAccount(apache.host, apache.port, apache.user, "wrong", ""));
              }).message(),
              "PROPFIND failed: 401");
}

TEST_F(WebDAVConnectionTest, AQuotaAnswerMarksDiskSpaceSupported) {
    // The server uses Apache's certificate and key, so the test CA in SSL_CERT_FILE also validates
    // this server.
    test::TinyHttpsServer server(apache.serverCertificate, apache.serverKey,
                                 [](const RecordedRequest& request) { return quotaServer(request, true); });
    const RemoteCapabilities capabilities =
        ConnectionTester::testWebDAV(webdavAccount("127.0.0.1", server.port(), "anna", "pw", "dav"));
    EXPECT_EQ(capabilities.webdavQuotaSupported, true);
    EXPECT_EQ(capabilities.remoteDiskSpaceLikelySupported, true);
}

TEST_F(WebDAVConnectionTest, NegativeQuotaValuesMeanNoQuota) {
    // -3 is "unlimited" and -2 "unknown" on common servers.
    test::TinyHttpsServer server(
        apache.serverCertificate, apache.serverKey, [](const RecordedRequest& request) {
            CannedResponse response = quotaServer(request, true);
            // Only the Depth 0 quota answer is replaced. Listings still come back empty.
            if (request.headers.at("depth") == "0")
                response.body =
                    "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/</D:href><D:propstat>"
                    "<D:prop><D:quota-used-bytes>5000</D:quota-used-bytes><D:quota-available-bytes>-3"
                    "</D:quota-available-bytes></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                    "</D:propstat></D:response></D:multistatus>";
            return response;
        });
    const RemoteCapabilities capabilities =
        ConnectionTester::testWebDAV(webdavAccount("127.0.0.1", server.port(), "anna", "pw", "dav"));
    EXPECT_EQ(capabilities.webdavQuotaSupported, false);
    EXPECT_EQ(capabilities.remoteDiskSpaceLikelySupported, false);
}

TEST_F(WebDAVConnectionTest, AFolderListingItsAncestorEndsTheTest) {
    // Builds a one-entry multistatus that reports the given href as a collection.
    const auto collection = [](const std::string& href) {
        return "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + href +
               "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
               "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
    };
    // The root holds "x"; every folder below it names the root as its child.
    test::TinyHttpsServer server(
        apache.serverCertificate, apache.serverKey, [&](const RecordedRequest& request) {
            CannedResponse response = quotaServer(request, true);
            // Every listing at or below /dav/x names /dav/ as its child, and the root names
            // /dav/x/. Descending therefore leads back to the root, and the tester must stop
            // instead of looping.
            if (request.headers.at("depth") == "1")
                response.body = collection(request.target.starts_with("/dav/x") ? "/dav/" : "/dav/x/");
            return response;
        });
    const RemoteCapabilities capabilities =
        ConnectionTester::testWebDAV(webdavAccount("127.0.0.1", server.port(), "anna", "pw", "dav"));
    EXPECT_EQ(capabilities.webdavQuotaSupported, true);
    // At most five requests in total show that the loop was cut short.
    EXPECT_LE(server.requests().size(), 5u);
}

TEST_F(WebDAVConnectionTest, AFailingQuotaRequestFailsTheTest) {
    test::TinyHttpsServer server(apache.serverCertificate, apache.serverKey,
                                 [](const RecordedRequest& request) { return quotaServer(request, false); });
    // When the quota request's connection is dropped, the test ends in a libcurl error instead of
    // reporting quota as unsupported.
    const Error error = errorOf([&] {
        ConnectionTester::testWebDAV(webdavAccount("127.0.0.1", server.port(), "anna", "pw", "dav"));
    });
    EXPECT_EQ(error.domain(), "libcurl");
}

} // namespace
