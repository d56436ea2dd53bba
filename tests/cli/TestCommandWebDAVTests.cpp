// `tarnwick-cli test` on a WebDAV account against the Apache test server.
#include "CliRunner.h"
#include "webdav/WebDAVTestServer.h"

#include <nlohmann/json.hpp>

using namespace tarnwick;
using tarnwick::test::runCli;

namespace {

class WebDAVTestCommand : public test::IsolatedHomeTest {
protected:
    // Points SSL_CERT_FILE at the server's CA file in this process's environment, for the CLI runs
    // that follow. TearDown removes it again.
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        const auto found = test::apacheWebDAV();
        ASSERT_TRUE(found) << "the Apache WebDAV test server is not running (tests/servers/apache-webdav.sh)";
        server = *found;
        ::setenv("SSL_CERT_FILE", server.caFile.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        IsolatedHomeTest::TearDown();
    }

    // Sets up the current account against the fixture server, passing the password on standard
    // input and the root exactly as given.
    void configure(const std::string& password, const std::string& root) {
        const auto set =
            runCli({"accounts", "set", "--protocol", "webdav", "--host", server.host, "--port",
                    std::to_string(server.port), "--user", server.user, "--root", root, "--password-stdin"},
                   password + "\n");
        ASSERT_EQ(set.exitStatus, 0) << set.standardError;
    }

    // The stored configuration as `accounts show --json` reports it for the current account.
    nlohmann::json storedConfig() {
        const auto shown = runCli({"accounts", "show", "--json"});
        EXPECT_EQ(shown.exitStatus, 0) << shown.standardError;
        return nlohmann::json::parse(shown.standardOutput)["config"];
    }

    test::ApacheWebDAV server;
};

TEST_F(WebDAVTestCommand, APassingTestPrintsTheResultLineAndMarksTheAccountTested) {
    // The padded root "  /  " is trimmed, as the result line naming "/" shows.
    configure(server.password, "  /  ");
    const auto result = runCli({"test"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "✓ WebDAV OK: logged in and listed “/”.\n");
    const auto config = storedConfig();
    EXPECT_TRUE(config["connectionTestCompleted"].get<bool>());
    // A passing test also stores what it learned about the server, here that neither quota nor
    // disk-space reporting is supported.
    EXPECT_EQ(config["remoteCapabilities"]["webdavQuotaSupported"], false);
    EXPECT_EQ(config["remoteCapabilities"]["remoteDiskSpaceLikelySupported"], false);
}

TEST_F(WebDAVTestCommand, AFailingTestPrintsTheReasonAndStoresNothing) {
    configure("wrong password", "/");
    const auto result = runCli({"test", "Account 1"});
    EXPECT_EQ(result.exitStatus, 1);
    // A rejected login exits 1, prints the server's 401 to standard error, and leaves the account
    // marked untested.
    EXPECT_NE(result.standardError.find("✗ PROPFIND failed: 401"), std::string::npos) << result.standardError;
    EXPECT_FALSE(storedConfig()["connectionTestCompleted"].get<bool>());
}

TEST_F(WebDAVTestCommand, AnUnknownAccountIsBadInput) {
    // An unknown account name is bad input, so the exit status is 2 rather than 1.
    const auto result = runCli({"test", "No Such Account"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_FALSE(result.standardError.empty());
}

} // namespace
