/*
 * Runs the tarnwick-cli binary as a child process against the fixture's isolated home. Each test
 * judges the accounts, defaults and log commands by exit status, standard output and error, and by
 * the files left in the data and config folders. Exit status 0 means success, and 2 means rejected
 * input that changed no stored file. listJson parses `accounts list --json` so that tests can
 * inspect the account order, names, ids and which account is current.
 */
#include "CliRunner.h"
#include "platform/UserDefaults.h"
#include "securefolder/SecureFolderKeyManager.h"

#include <nlohmann/json.hpp>

using namespace tarnwick;
using tarnwick::test::readFile;
using tarnwick::test::runCli;

namespace {

class AccountsCommandTest : public test::IsolatedHomeTest {
protected:
    std::filesystem::path accountsFile() const { return dataFolder() / "accounts.json"; }
    // Parses standard output even when the exit status check fails, so a failed command also
    // surfaces as a parse error.
    nlohmann::json listJson() {
        const auto result = runCli({"accounts", "list", "--json"});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return nlohmann::json::parse(result.standardOutput);
    }
};

} // namespace

TEST_F(AccountsCommandTest, AnEmptyDataFolderGetsAccountOne) {
    // Listing from an empty data folder creates accounts.json with a default "Account 1", marked
    // current by "*" and not yet tested.
    const auto result = runCli({"accounts", "list"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("* Account 1  sftp://(no host):22/  not tested"), std::string::npos)
        << result.standardOutput;
    EXPECT_TRUE(std::filesystem::exists(accountsFile()));
}

TEST_F(AccountsCommandTest, SetSavesThroughTheSettingsAndKeepsThePasswordOutOfOutput) {
    ASSERT_EQ(runCli({"accounts", "add", "--name", "Work"}).exitStatus, 0);
    // The password arrives on standard input, so it never appears among the arguments.
    const auto set = runCli({"accounts", "set", "Work", "--protocol", "webdav", "--host", "dav.example",
                             "--port", "8443", "--user", "ann", "--root", "/files", "--secure-folder", "on",
                             "--key-mode", "password", "--password-stdin"},
                            "hunter2\n");
    ASSERT_EQ(set.exitStatus, 0) << set.standardError;

    const auto shown = runCli({"accounts", "show", "Work", "--json"});
    ASSERT_EQ(shown.exitStatus, 0);
    // show never prints the password and reports only passwordSet, while accounts.json holds it in
    // plain text. The key mode "password" is stored as customPassword.
    EXPECT_EQ(shown.standardOutput.find("hunter2"), std::string::npos);
    const auto config = nlohmann::json::parse(shown.standardOutput)["config"];
    EXPECT_EQ(config["protocolType"], "webdav");
    EXPECT_EQ(config["port"], 8443);
    EXPECT_EQ(config["secureFolderKeyMode"], "customPassword");
    EXPECT_TRUE(config["passwordSet"].get<bool>());
    EXPECT_TRUE(config.contains("lastModified"));
    EXPECT_NE(readFile(accountsFile()).find("\"password\":\"hunter2\""), std::string::npos);
}

TEST_F(AccountsCommandTest, BadInputExitsTwoAndWritesNothing) {
    ASSERT_EQ(runCli({"accounts", "list"}).exitStatus, 0);
    const auto before = readFile(accountsFile());
    // Covers ports outside 1 to 65535 or not numeric, unknown protocol and enum values, unknown
    // account names, removing the only account, an unknown subcommand, an unknown defaults key, a
    // non-boolean value, and 61 for the sync interval.
    const std::vector<std::vector<std::string>> badCommands = {
        {"accounts", "set", "--port", "0"},
        {"accounts", "set", "--port", "65536"},
        {"accounts", "set", "--port", "22x"},
        {"accounts", "set", "--protocol", "smb"},
        {"accounts", "set", "--ftps-mode", "sometimes"},
        {"accounts", "set", "--verify-cert", "maybe"},
        {"accounts", "set", "Nobody", "--host", "h"},
        {"accounts", "show", "Nobody"},
        {"accounts", "use", "Nobody"},
        {"accounts", "remove", "Account 1"},
        {"accounts", "frobnicate"},
        {"defaults", "set", "Tarnwick.unknownKey", "1"},
        {"defaults", "set", "Tarnwick.debugLogging", "perhaps"},
        {"defaults", "set", "Tarnwick.syncIntervalSeconds", "61"},
    };
    for (const auto& command : badCommands) {
        const auto result = runCli(command);
        EXPECT_EQ(result.exitStatus, 2) << command[1] << " " << command.back();
        EXPECT_FALSE(result.standardError.empty()) << command[1] << " " << command.back();
    }
    // accounts.json must match byte for byte, so no rejected command saved anything.
    EXPECT_EQ(readFile(accountsFile()), before);
    // defaults.json may not exist at all. If it does, the unknown key must not be in it.
    EXPECT_FALSE(std::filesystem::exists(configFolder() / "defaults.json") &&
                 readFile(configFolder() / "defaults.json").find("unknownKey") != std::string::npos);
}

TEST_F(AccountsCommandTest, AddUseAndRemoveFollowTheSettingsWindowRules) {
    // The first add also creates the default account. The adds and removal leave Account 1 and
    // Account 3, so the last add produces Account 4 rather than reusing "Account 2".
    ASSERT_EQ(runCli({"accounts", "add"}).exitStatus, 0);
    ASSERT_EQ(runCli({"accounts", "add"}).exitStatus, 0);
    ASSERT_EQ(runCli({"accounts", "remove", "Account 2"}).exitStatus, 0);
    ASSERT_EQ(runCli({"accounts", "add"}).exitStatus, 0);
    auto accounts = listJson();
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[2]["displayName"], "Account 4") << "the next free name, never a duplicate";

    const auto third = accounts[2]["id"].get<std::string>();
    // A journal file for the third account must survive switching to that account.
    test::writeFile(dataFolder() / ("sync_journal_" + third + ".json"), "{}");
    ASSERT_EQ(runCli({"accounts", "use", third}).exitStatus, 0);
    EXPECT_TRUE(std::filesystem::exists(dataFolder() / ("sync_journal_" + third + ".json")))
        << "the account's history belongs to its own drive and connection";
    EXPECT_TRUE(listJson()[2]["current"].get<bool>());

    UserDefaults::standard().setString("Tarnwick.secretStore", "file");
    const auto thirdId = *Uuid::parse(third);
    // Creates a secure-folder key for the third account in the file secret store, so the test can
    // check afterwards that removal deletes it.
    ASSERT_TRUE(SecureFolderKeyManager::getOrCreateKey(thirdId, SecureFolderKeyMode::autoKeychain, false));
    // Removing the account in use makes the first remaining account current.
    ASSERT_EQ(runCli({"accounts", "remove", "Account 4"}).exitStatus, 0);
    EXPECT_TRUE(listJson()[0]["current"].get<bool>()) << "the first remaining account is put in use";
    EXPECT_FALSE(SecureFolderKeyManager::getKey(thirdId, SecureFolderKeyMode::autoKeychain))
        << "removing an account drops its secure-folder key";
}

TEST_F(AccountsCommandTest, DefaultsAndLogCommands) {
    ASSERT_EQ(runCli({"defaults", "set", "Tarnwick.syncIntervalSeconds", "300"}).exitStatus, 0);
    EXPECT_EQ(runCli({"defaults", "get", "Tarnwick.syncIntervalSeconds"}).standardOutput, "300\n");
    // Logging is turned on before list, so the message about creating the default account is
    // written and `log show` can find it.
    ASSERT_EQ(runCli({"log", "on"}).exitStatus, 0);
    ASSERT_EQ(runCli({"accounts", "list"}).exitStatus, 0);
    EXPECT_NE(
        runCli({"log", "show"}).standardOutput.find("[AccountManager] Created default account (no config)"),
        std::string::npos);
    ASSERT_EQ(runCli({"log", "clear"}).exitStatus, 0);
    // After clear, `log show` reports that there is no log rather than printing an empty one.
    EXPECT_NE(runCli({"log", "show"}).standardOutput.find("No log yet."), std::string::npos);
}
