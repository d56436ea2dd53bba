// tarnwick-cli test on SFTP accounts: the window's texts, and the capabilities stored on success.
#include "SftpTestServers.h"
#include "cli/CliRunner.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

using namespace tarnwick;
using namespace tarnwick::test;
using ::testing::HasSubstr;

namespace {

class TestCommandTest : public IsolatedHomeTest {
protected:
    void configure(const std::vector<std::string>& settings, const std::string& password) {
        std::vector<std::string> arguments = {"accounts", "set", "--password-stdin"};
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        const auto result = runCli(arguments, password + "\n");
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    }
    void configure(const SftpTestAccount& account, const std::string& root) {
        configure({"--protocol", "sftp", "--host", account.host, "--port", std::to_string(account.port),
                   "--user", account.username, "--root", root},
                  account.password);
    }
    nlohmann::json storedConfig() {
        const auto shown = runCli({"accounts", "show", "--json"});
        EXPECT_EQ(shown.exitStatus, 0) << shown.standardError;
        return nlohmann::json::parse(shown.standardOutput)["config"];
    }
};

} // namespace

TEST_F(TestCommandTest, APassedTestPrintsTheWindowsLineAndStoresTheCapabilities) {
    const auto account = requireSftpAccount(SftpServerKind::openSshSftpOnly);
    ServerFolder folder(account);
    configure(account, "  " + folder.remote() + " ");

    const auto result = runCli({"test"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "✓ SFTP OK: logged in and listed “" + folder.remote() + "”.\n");
    const auto config = storedConfig();
    EXPECT_EQ(config["connectionTestCompleted"], true);
    EXPECT_EQ(config["remoteCapabilities"]["sftpSSHExecSupported"], false);
    EXPECT_EQ(config["remoteCapabilities"]["remoteDiskSpaceLikelySupported"], false);
}

TEST_F(TestCommandTest, AFailedTestPrintsTheCrossAndStoresNothing) {
    const auto account = requireSftpAccount(SftpServerKind::openSshShell);
    configure(account, "/");
    configure(std::vector<std::string>{}, "wrong password");

    const auto result = runCli({"test", "Account 1"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_THAT(result.standardError, HasSubstr("✗ Authentication failed"));
    EXPECT_EQ(storedConfig()["connectionTestCompleted"], false);
}

TEST_F(TestCommandTest, BadInputIsRefusedWithStatusTwo) {
    const auto account = requireSftpAccount(SftpServerKind::openSshShell);
    configure(account, "   ");
    auto result = runCli({"test"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.standardError, HasSubstr("Root path is required for SFTP"));

    result = runCli({"test", "No Such Account"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.standardError, HasSubstr("No account is called \"No Such Account\""));
}
