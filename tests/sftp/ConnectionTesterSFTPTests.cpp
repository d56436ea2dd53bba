// The SFTP connection test: input checks, login and listing, and the command probe on each server.
#include "SftpTestServers.h"

#include "remote/ConnectionTester.h"

#include <gmock/gmock.h>

using namespace tarnwick;
using namespace tarnwick::test;
using ::testing::HasSubstr;

namespace {

// Each test runs in an isolated home, so `dataFolder()` and its known_hosts start empty.
class ConnectionTesterSFTPTest : public IsolatedHomeTest {};

struct InputCase {
    std::string host;
    std::int64_t port;
    std::string username;
    std::string message;
};

} // namespace

// Each case must be rejected before connecting, with error domain "Tarnwick", code 2 and the given
// message.
TEST_F(ConnectionTesterSFTPTest, InputChecksFailBeforeAnyConnection) {
    // Port 1 on loopback has no server: a test that got past the checks would fail differently.
    const std::vector<InputCase> cases = {
        {"", 22, "ann", "Invalid host or port"},
        {"127.0.0.1", 0, "ann", "Invalid host or port"},
        {"127.0.0.1", 70000, "ann", "Invalid host or port"},
        {"127.0.0.1", -1, "", "Invalid host or port"},
        {"127.0.0.1", 1, "", "Username is required"},
    };
    for (const auto& input : cases) {
        SCOPED_TRACE(input.host + ":" + std::to_string(input.port) + " user=" + input.username);
        AppGroupConfig config;
        config.host = input.host;
        config.port = input.port;
        config.username = input.username;
        try {
            ConnectionTester::testSFTP(config);
            // Reaching this line means `testSFTP` returned instead of throwing, which counts as a
            // failure.
            ADD_FAILURE() << "the test passed";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), "Tarnwick");
            EXPECT_EQ(error.code(), 2);
            EXPECT_EQ(error.message(), input.message);
        }
    }
    // No host key was recorded, which shows that no case reached a server.
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "known_hosts"));
}

TEST_F(ConnectionTesterSFTPTest, CommandsCountOnlyWhereAHarmlessCommandRunsCleanly) {
    struct ProbeCase {
        SftpServerKind kind;
        bool commands;
    };
    // OpenSSH with a login shell or dash runs the harmless command; the SFTP-only OpenSSH and
    // ProFTPD do not, so both flags are false there.
    for (const auto& probe :
         {ProbeCase{SftpServerKind::openSshShell, true}, ProbeCase{SftpServerKind::openSshDash, true},
          ProbeCase{SftpServerKind::openSshSftpOnly, false}, ProbeCase{SftpServerKind::proftpd, false}}) {
        SCOPED_TRACE(kindName(probe.kind));
        const auto account = requireSftpAccount(probe.kind);
        ServerFolder folder(account);
        const auto capabilities = ConnectionTester::testSFTP(account.config(folder.remote()));
        EXPECT_EQ(capabilities.sftpSSHExecSupported, probe.commands);
        // Remote disk space is counted as likely only where commands run.
        EXPECT_EQ(capabilities.remoteDiskSpaceLikelySupported, probe.commands);
        // The SFTP test leaves the FTPS listing strategy and the WebDAV quota at their defaults.
        EXPECT_EQ(capabilities.ftpsListStrategy, FTPSListStrategy::unknown);
        EXPECT_EQ(capabilities.webdavQuotaSupported, std::nullopt);
    }
}

TEST_F(ConnectionTesterSFTPTest, AnEmptyRootListsTheServersRoot) {
    // ProFTPD confines the account to its home, so "/" is readable there; a missing folder is not.
    const auto account = requireSftpAccount(SftpServerKind::proftpd);
    // An empty root lists the server's root, which ProFTPD allows, while a folder that does not
    // exist throws.
    EXPECT_NO_THROW(ConnectionTester::testSFTP(account.config("")));
    EXPECT_THROW(ConnectionTester::testSFTP(account.config("/no such folder")), Error);
}

TEST_F(ConnectionTesterSFTPTest, AWrongPasswordFailsWithTheServersAnswer) {
    // The right account with a wrong password, so the only failure can be the login itself.
    auto config = requireSftpAccount(SftpServerKind::openSshShell).config("/");
    config.password = "not the password";
    try {
        ConnectionTester::testSFTP(config);
        FAIL() << "a wrong password passed";
    } catch (const Error& error) {
        // The error keeps the SSH library's domain and its "Authentication failed" wording.
        EXPECT_EQ(error.domain(), "libssh2");
        EXPECT_THAT(error.message(), HasSubstr("Authentication failed"));
    }
}

TEST(ConnectionTesterMessages, PassedAndFailedTestsReadAsInTheWindow) {
    using ConnectionTester::testPassedMessage;
    // An empty path reads "(login directory)" for FTPS but "/" for WebDAV.
    EXPECT_EQ(testPassedMessage(SyncProtocol::sftp, "/data"), "✓ SFTP OK: logged in and listed “/data”.");
    EXPECT_EQ(testPassedMessage(SyncProtocol::ftps, ""),
              "✓ FTPS OK: logged in and listed “(login directory)”.");
    EXPECT_EQ(testPassedMessage(SyncProtocol::webdav, ""), "✓ WebDAV OK: logged in and listed “/”.");
    // The failure message is the error's text after the cross; domain and code are not shown.
    EXPECT_EQ(ConnectionTester::testFailedMessage(Error("SSH", 5, "Boom.")), "✗ Boom.");
}
