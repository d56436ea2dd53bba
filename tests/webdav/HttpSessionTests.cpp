// The transport's time limit is about progress, not about how long a transfer takes as a whole.
#include "platform/Error.h"
#include "remote/webdav/HttpSession.h"
#include "webdav/TinyHttpsServer.h"
#include "webdav/WebDAVTestServer.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono_literals;
using test::CannedResponse;

namespace {

class HttpSessionStallTest : public test::IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        const auto found = test::apacheWebDAV();
        ASSERT_TRUE(found)
            << "the Apache WebDAV test server is not running; its test CA signs this server too";
        apache = *found;
        ::setenv("SSL_CERT_FILE", apache.caFile.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        IsolatedHomeTest::TearDown();
    }

    // Every request on this server gets a copy of the same canned response.
    std::unique_ptr<test::TinyHttpsServer> serve(CannedResponse response) {
        return std::make_unique<test::TinyHttpsServer>(
            apache.serverCertificate, apache.serverKey,
            [response](const test::RecordedRequest&) { return response; });
    }

    // The body of the response is written to home()/file, which the tests read back.
    webdav::HttpRequest download(int port) {
        webdav::HttpRequest request("GET", "https://127.0.0.1:" + std::to_string(port) + "/file");
        request.responseFile = home() / "file";
        return request;
    }

    test::ApacheWebDAV apache;
    // A session with a 1 s limit.
    webdav::HttpSession session{1s};
};

TEST_F(HttpSessionStallTest, ASlowButSteadyTransferMayTakeLongerThanTheLimit) {
    CannedResponse slow;
    // Twelve one-byte pieces, each followed by a 250 ms pause, take about 3 s in total. That is
    // well past the 1 s limit, yet no pause alone reaches it.
    slow.body = std::string(12, 'x');
    slow.trickleBytes = 1;
    slow.tricklePause = 250ms;
    const auto server = serve(slow);
    const auto started = std::chrono::steady_clock::now();
    const auto response = session.perform(download(server->port()));
    // At least 2 s shows that the transfer did take longer than the limit.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(test::readFile(home() / "file"), slow.body);
}

TEST_F(HttpSessionStallTest, ATransferBelowTheMinimumRateForAWholeWindowFails) {
    CannedResponse drip;
    drip.body = std::string(3000, 'x'); // 30 s at the pace below
    // Ten bytes every 100 ms is about 100 bytes per second, a tenth of the minimum set below.
    drip.trickleBytes = 10;
    drip.tricklePause = 100ms;
    const auto server = serve(drip);
    // The transfer fails once the rate stays under 1000 bytes per second for a whole 1 s window.
    session.setMinimumRate(1000, 1s);
    const auto started = std::chrono::steady_clock::now();
    try {
        session.perform(download(server->port()));
        FAIL() << "a drip of 100 bytes a second passed a minimum of 1000";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "libcurl");
        EXPECT_EQ(error.code(), 28); // CURLE_OPERATION_TIMEDOUT
    }
    // The whole body would take about 30 s, so ending under 10 s shows the rate check ended the
    // transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(HttpSessionStallTest, ATransferWithoutProgressFailsAfterTheLimit) {
    CannedResponse stalled;
    stalled.body = std::string(1000, 'x');
    stalled.trickleBytes = 10;
    // The server sends 10 bytes and then nothing, until the server is destroyed at the end of the
    // test.
    stalled.stallAfterFirstPiece = true;
    const auto server = serve(stalled);
    try {
        session.perform(download(server->port()));
        FAIL() << "a stalled transfer succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "libcurl");
        EXPECT_EQ(error.code(), 28); // CURLE_OPERATION_TIMEDOUT
    }
}

} // namespace
