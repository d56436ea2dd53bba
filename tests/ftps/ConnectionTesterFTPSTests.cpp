/*
 * Runs the FTPS connection test against the fixture's servers, each picked by a label. The list
 * strategy must follow from each server's features, while the checks that belong to other
 * protocols stay unset. A wrong password must raise an FTPS error that carries the curl listing
 * failure, and so must a root path that does not exist.
 */
#include "FTPSTestServers.h"

#include "platform/Error.h"
#include "remote/ConnectionTester.h"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class ConnectionTesterFTPSTest : public FTPSServerTest {};

TEST_F(ConnectionTesterFTPSTest, StrategyComesFromTheServersFeatures) {
    const std::vector<std::pair<std::string, FTPSListStrategy>> cases = {
        {"vsftpd-explicit", FTPSListStrategy::unknown},
        {"vsftpd-implicit", FTPSListStrategy::unknown},
        {"proftpd", FTPSListStrategy::mlsd},
    };
    for (const auto& [label, strategy] : cases) {
        useServer(label);
        // A file is seeded so the remote listing has an entry to read.
        seedFile("some file.txt", "x");
        const auto capabilities = ConnectionTester::testFTPS(accountConfig());
        EXPECT_EQ(capabilities.ftpsListStrategy, strategy) << label;
        // Disk space is reported as unlikely to be supported, and the SFTP and WebDAV fields stay
        // empty because they do not apply to FTPS.
        EXPECT_EQ(capabilities.remoteDiskSpaceLikelySupported, false);
        EXPECT_EQ(capabilities.sftpSSHExecSupported, std::nullopt);
        EXPECT_EQ(capabilities.webdavQuotaSupported, std::nullopt);
    }
}

TEST_F(ConnectionTesterFTPSTest, FailsWithTheListingError) {
    useServer("proftpd");
    auto config = accountConfig();
    config.password = "not-the-password";
    try {
        ConnectionTester::testFTPS(config);
        ADD_FAILURE() << "test passed with a wrong password";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "FTPS");
        EXPECT_EQ(error.code(), 50);
        // The message starts with curl's own exit code for the failed listing.
        EXPECT_TRUE(error.message().starts_with("curl list failed (67)")) << error.message();
    }

    config = accountConfig();
    config.rootPath = accountRoot() + "/missing";
    EXPECT_THROW(ConnectionTester::testFTPS(config), Error);
}

} // namespace
} // namespace tarnwick::test
