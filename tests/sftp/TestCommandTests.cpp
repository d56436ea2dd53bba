// tarnwick-cli test on SFTP accounts: the window's texts, and the capabilities stored on success.
#include "SftpTestServers.h"
#include "cli/CliRunner.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

using namespace tarnwick;
using namespace tarnwick::test;
using ::testing::HasSubstr;

namespace {

// Drives the CLI against a test home, through runCli, whose result gives the exit status and both
// output streams.
class TestCommandTest : public IsolatedHomeTest {
protected:
    // The password goes in through stdin as one line; an empty settings list changes only the
    // password of the current account.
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
        // Only the "config" object of the JSON that "accounts show --json" prints is returned.
        return nlohmann::json::parse(shown.standardOutput)["config"];
    }
};

} // namespace

TEST_F(TestCommandTest, APassedTestPrintsTheWindowsLineAndStoresTheCapabilities) {
    const auto account = requireSftpAccount(SftpServerKind::openSshSftpOnly);
    ServerFolder folder(account);
    // The root is given with spaces around it; the output line below shows it without them.
    configure(account, "  " + folder.remote() + " ");

    const auto result = runCli({"test"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // The window's line comes first, then the login note, then the host key note, whose
    // fingerprint is left open.
    EXPECT_THAT(result.standardOutput,
                ::testing::StartsWith("✓ SFTP OK: logged in and listed “" + folder.remote() +
                                      "”.\nLogged in with password.\nThe server's host "
                                      "key ED25519 SHA256:"));
    const auto config = storedConfig();
    EXPECT_EQ(config["connectionTestCompleted"], true);
    // This server kind allows SFTP only, so both capabilities are stored as false.
    EXPECT_EQ(config["remoteCapabilities"]["sftpSSHExecSupported"], false);
    EXPECT_EQ(config["remoteCapabilities"]["remoteDiskSpaceLikelySupported"], false);
}

TEST_F(TestCommandTest, AFailedTestPrintsTheCrossAndStoresNothing) {
    const auto account = requireSftpAccount(SftpServerKind::openSshShell);
    configure(account, "/");
    // Replaces only the password, so the test that follows fails at the login.
    configure(std::vector<std::string>{}, "wrong password");

    // Names the account outright. A login failure exits with 1 and writes to standard error,
    // unlike the status 2 given for bad input below.
    const auto result = runCli({"test", "Account 1"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_THAT(result.standardError, HasSubstr("✗ Authentication failed"));
    EXPECT_EQ(storedConfig()["connectionTestCompleted"], false);
}

TEST_F(TestCommandTest, BadInputIsRefusedWithStatusTwo) {
    const auto account = requireSftpAccount(SftpServerKind::openSshShell);
    // A root of spaces alone counts as no root at all.
    configure(account, "   ");
    auto result = runCli({"test"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.standardError, HasSubstr("Root path is required for SFTP"));

    result = runCli({"test", "No Such Account"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.standardError, HasSubstr("No account is called \"No Such Account\""));
}

TEST_F(TestCommandTest, AKeyLoginIsSetFromTheCommandLineAndItsPassphraseIsWrittenNowhereInTheClear) {
    const auto account = requireSftpAccount(SftpServerKind::openSshKeyOnly);
    ServerFolder folder(account);
    const auto key = home() / ".ssh" / "id_ed25519";
    std::filesystem::create_directories(key.parent_path());
    makeSshKey(key, "ed25519", "", "cli passphrase 42");
    account.authorizeKey(readFile(key.string() + ".pub"));
    // The debug log is turned on so the scan below also covers the log file the run writes.
    ASSERT_EQ(runCli({"log", "on"}).exitStatus, 0);

    // The passphrase is read from stdin, never from the arguments.
    auto result = runCli({"accounts", "set", "--protocol", "sftp", "--host", account.host, "--port",
                          std::to_string(account.port), "--user", account.username, "--root", folder.remote(),
                          "--ssh-key", key.string(), "--ssh-key-passphrase-stdin"},
                         "cli passphrase 42\n");
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    result = runCli({"test"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_THAT(result.standardOutput, HasSubstr("\nLogged in with key ~/.ssh/id_ed25519.\n"));
    const auto config = storedConfig();
    EXPECT_EQ(config["sftpAuthMethod"], "keyFile");
    EXPECT_EQ(config["sshKeyFile"], key.string());
    EXPECT_EQ(config["connectionTestCompleted"], true);
    EXPECT_THAT(runCli({"accounts", "show"}).standardOutput,
                HasSubstr("SSH login:          key " + key.string()));
    // Only the secret store holds it; the data folder (accounts, log, host keys) does not.
    ASSERT_TRUE(std::filesystem::exists(dataFolder() / "fp_debug.log"));
    // Every regular file under the data folder is read whole and must not contain the passphrase
    // text.
    for (const auto& file : std::filesystem::recursive_directory_iterator(dataFolder())) {
        if (file.is_regular_file()) {
            EXPECT_EQ(readFile(file.path()).find("cli passphrase 42"), std::string::npos) << file.path();
        }
    }

    // Switches to the agent and adds a jump host; show prints both on one line.
    result = runCli({"accounts", "set", "--ssh-agent", "--ssh-jump", "ann@bastion.example.org:2222"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_THAT(runCli({"accounts", "show"}).standardOutput,
                HasSubstr("SSH login:          ssh-agent, through ann@bastion.example.org:2222"));
    EXPECT_EQ(storedConfig()["connectionTestCompleted"], false) << "a new way to log in needs a new test";
}

TEST_F(TestCommandTest, BadKeyOptionsAreRefusedBeforeAnythingIsSaved) {
    const auto key = home() / ".ssh" / "id_ed25519";
    std::filesystem::create_directories(key.parent_path());
    makeSshKey(key, "ed25519");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--ssh-key", (home() / "missing").string()}, "cannot be read"},
        {{"--ssh-key", key.string() + ".pub"}, "holds no private key"},
        {{"--ssh-key", key.string(), "--ssh-agent"},
         "Choose one of --ssh-key, --ssh-agent and --ssh-password"},
        {{"--ssh-key-passphrase-stdin"}, "goes with --ssh-key FILE"},
    };
    for (const auto& [options, says] : cases) {
        SCOPED_TRACE(says);
        std::vector<std::string> arguments = {"accounts", "set"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        // Stdin gets a line so the passphrase case has something to read; every case must still
        // exit with 2.
        const auto result = runCli(arguments, "x\n");
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_THAT(result.standardError, HasSubstr(says));
    }
    // After all the refusals the stored config has no sftpAuthMethod at all, so none of them saved
    // anything.
    EXPECT_EQ(storedConfig().count("sftpAuthMethod"), 0u);
}
