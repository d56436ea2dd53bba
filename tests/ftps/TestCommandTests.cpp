// "tarnwick-cli test" on FTPS accounts against the real servers.
#include "FTPSTestServers.h"
#include "cli/CliRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnwick::test {
namespace {

// Fixture that creates FTPS accounts through the command line and reads back what the command
// stored, using the server chosen by useServer.
class FTPSTestCommandTest : public FTPSServerTest {
protected:
    void addAccount(const std::string& name, const std::string& password,
                    const std::string& mode = "explicit") {
        ASSERT_EQ(runCli({"accounts", "add", "--name", name}).exitStatus, 0);
        // The root is passed with a space on each side. Because the success message at the check
        // below quotes accountRoot() without them, the test relies on the command trimming the
        // root. The password goes through standard input, ended by a newline.
        const auto set =
            runCli({"accounts", "set", name, "--protocol", "ftps", "--ftps-mode", mode, "--host",
                    server_.host, "--port", std::to_string(server_.port), "--user", server_.user, "--root",
                    " " + accountRoot() + " ", "--verify-cert", "yes", "--password-stdin"},
                   password + "\n");
        ASSERT_EQ(set.exitStatus, 0) << set.standardError;
    }
    nlohmann::json storedConfig(const std::string& name) {
        const auto shown = runCli({"accounts", "show", name, "--json"});
        EXPECT_EQ(shown.exitStatus, 0) << shown.standardError;
        // Parses the command's JSON and keeps its "config" member. nlohmann::json::parse throws if
        // the output is not JSON.
        return nlohmann::json::parse(shown.standardOutput)["config"];
    }
};

TEST_F(FTPSTestCommandTest, APassingTestRecordsTheStrategyAndMarksTheAccountTested) {
    // proftpd advertises MLSD, while the implicit-TLS vsftpd gives unknown. The label also selects
    // the account's TLS mode at the addAccount call.
    const std::vector<std::pair<std::string, std::string>> cases = {{"proftpd", "mlsd"},
                                                                    {"vsftpd-implicit", "unknown"}};
    for (const auto& [label, strategy] : cases) {
        useServer(label);
        addAccount(label, server_.password, label == "vsftpd-implicit" ? "implicit" : "explicit");

        const auto result = runCli({"test", label});

        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, "✓ FTPS OK: logged in and listed “" + accountRoot() + "”.\n");
        const auto config = storedConfig(label);
        EXPECT_TRUE(config["connectionTestCompleted"].get<bool>()) << config.dump();
        EXPECT_EQ(config["remoteCapabilities"]["ftpsListStrategy"], strategy) << config.dump();
        // Neither FTPS server is recorded as likely to report free disk space.
        EXPECT_EQ(config["remoteCapabilities"]["remoteDiskSpaceLikelySupported"], false) << config.dump();
    }
}

TEST_F(FTPSTestCommandTest, AFailingTestSaysWhyAndStoresNothing) {
    useServer("vsftpd-explicit");
    addAccount("Wrong", "not-the-password");

    const auto result = runCli({"test", "Wrong"});

    EXPECT_EQ(result.exitStatus, 1);
    // 67 is curl's exit code for a refused login. The account keeps connectionTestCompleted false,
    // so a failed test leaves nothing recorded.
    EXPECT_NE(result.standardError.find("✗ curl list failed (67)"), std::string::npos)
        << result.standardError;
    EXPECT_FALSE(storedConfig("Wrong")["connectionTestCompleted"].get<bool>());
    // An unknown account name exits with 2, separate from 1 for a test that ran and failed.
    EXPECT_EQ(runCli({"test", "No such account"}).exitStatus, 2);
}

} // namespace
} // namespace tarnwick::test
