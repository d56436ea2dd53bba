/*
 * Runs the vault encrypt and decrypt subcommands of the command line program as child processes in
 * an isolated home, then checks their output files and exit codes against SecureFolderCrypto and
 * SecureFolderKeyManager called directly. SetUp creates and selects an account named Vault through
 * the command line itself, so a test learns that account's id only from the JSON that accounts
 * show prints. The test reaches the same keys as the command through its own FileSecretStore,
 * because SetUp first sets the secret store choice to the file store. Success is judged by the
 * output file, and each failure check goes through expectFailureWithoutOutput.
 */
#include "CliRunner.h"

#include "platform/FileSecretStore.h"
#include "platform/UserDefaults.h"
#include "securefolder/SecureFolderCrypto.h"
#include "securefolder/SecureFolderKeyManager.h"

#include <nlohmann/json.hpp>

using namespace tarnwick;
using tarnwick::test::readFile;
using tarnwick::test::runCli;
using tarnwick::test::writeFile;

namespace {

namespace Crypto = SecureFolderCrypto;

class VaultCommandTest : public test::IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        // The file store, so the command and this test share the keys whatever bus the machine has.
        UserDefaults::standard().setString(kSecretStoreDefaultsKey, "file");
        // Adding and then selecting the account through the command line makes Vault the current
        // account, so commands given no --account use it.
        const auto added = runCli({"accounts", "add", "--name", "Vault"});
        ASSERT_EQ(added.exitStatus, 0) << added.standardError;
        ASSERT_EQ(runCli({"accounts", "use", "Vault"}).exitStatus, 0);
        const auto shown = runCli({"accounts", "show", "Vault", "--json"});
        ASSERT_EQ(shown.exitStatus, 0) << shown.standardError;
        // The id is read back from the JSON output and dereferenced without a check, so a show
        // that printed no valid id would stop the test here. Both deriveKey and the key manager
        // take this id as input.
        accountId = *Uuid::parse(nlohmann::json::parse(shown.standardOutput)["id"].get<std::string>());
        // The one input file for every encrypt case, and the text that every successful decrypt
        // must give back.
        writeFile(path("plain"), plaintext);
    }

    std::filesystem::path path(const std::string& name) const { return home() / name; }
    // Seals the fixed plaintext in process with the given key, so a test can hand the command a
    // sealed file that the command did not make itself.
    std::string sealedWith(const SecureFolderKey& key) const {
        const Bytes box = Crypto::encrypt(Bytes(plaintext.begin(), plaintext.end()), key);
        return std::string(box.begin(), box.end());
    }
    // An empty message always matches, because find of an empty string returns 0. A failed command
    // may also not leave a file named opened behind.
    void expectFailureWithoutOutput(const ChildProcessResult& result, int status,
                                    const std::string& message) {
        EXPECT_EQ(result.exitStatus, status) << result.standardError;
        EXPECT_NE(result.standardError.find(message), std::string::npos) << result.standardError;
        EXPECT_FALSE(std::filesystem::exists(path("opened")));
    }

    Uuid accountId;
    FileSecretStore secrets;
    // Over 300000 bytes with a distinct tail, so an output that lost or cut off its end fails the
    // comparison.
    const std::string plaintext = std::string(300000, 'x') + "the end";
};

TEST_F(VaultCommandTest, RoundTripsWithTheAccountsStoredKey) {
    // Creates the account's key in the store before the command runs.
    // ARandomKeyAccountWithoutAKeyIsAClearError shows that encrypt fails when no key has been
    // created.
    const auto key =
        SecureFolderKeyManager::getOrCreateKey(accountId, SecureFolderKeyMode::autoKeychain, true, secrets);
    ASSERT_TRUE(key);

    const auto encrypted = runCli({"vault", "encrypt", path("plain"), path("sealed")});
    ASSERT_EQ(encrypted.exitStatus, 0) << encrypted.standardError;
    const std::string sealed = readFile(path("sealed"));
    // Sealing adds exactly 28 bytes to the input, and ForceReplacesAnExistingOutput checks for the
    // same growth.
    EXPECT_EQ(sealed.size(), plaintext.size() + 28);
    EXPECT_EQ(Crypto::decrypt(Bytes(sealed.begin(), sealed.end()), *key),
              Bytes(plaintext.begin(), plaintext.end()));

    // Encrypt relied on the current account, while decrypt names the account. Both must reach the
    // same stored key.
    const auto decrypted = runCli({"vault", "decrypt", "--account", "Vault", path("sealed"), path("opened")});
    ASSERT_EQ(decrypted.exitStatus, 0) << decrypted.standardError;
    EXPECT_EQ(readFile(path("opened")), plaintext);
}

TEST_F(VaultCommandTest, DerivesTheKeyFromAPasswordOnStandardInput) {
    // The key is derived from the password and the account id, so the command must derive it with
    // the current account's id to open this file.
    writeFile(path("sealed"), sealedWith(Crypto::deriveKey("open sesame", accountId)));
    const auto opened =
        runCli({"vault", "decrypt", "--password-stdin", path("sealed"), path("opened")}, "open sesame\n");
    ASSERT_EQ(opened.exitStatus, 0) << opened.standardError;
    EXPECT_EQ(readFile(path("opened")), plaintext);

    // Removed so that the failing run that follows is checked against a missing output, not the
    // one this run left.
    std::filesystem::remove(path("opened"));
    // The password differs only by a trailing space before the newline, and the test expects this
    // to fail, so only the line end may be stripped. A wrong key reports the same message as a
    // damaged file, with exit status 1.
    const auto wrong =
        runCli({"vault", "decrypt", "--password-stdin", path("sealed"), path("opened")}, "open sesame \n");
    expectFailureWithoutOutput(wrong, 1, "the key is wrong or the file is damaged");
}

TEST_F(VaultCommandTest, PasswordAccountsUseTheRememberedKeyOrAskForThePassword) {
    // In password mode a key is used only once it has been remembered with saveDerivedKey.
    // Otherwise the command has to ask.
    const auto set = runCli({"accounts", "set", "Vault", "--key-mode", "password"});
    ASSERT_EQ(set.exitStatus, 0) << set.standardError;
    const auto key = Crypto::deriveKey("remembered", accountId);
    writeFile(path("sealed"), sealedWith(key));

    // No key remembered: the password is asked for (here answered on standard input).
    const auto asked = runCli({"vault", "decrypt", path("sealed"), path("opened")}, "remembered\n");
    ASSERT_EQ(asked.exitStatus, 0) << asked.standardError;
    std::filesystem::remove(path("opened"));

    // The key is stored only after the first run, so the second run, given no input, must find it
    // in the store.
    ASSERT_TRUE(SecureFolderKeyManager::saveDerivedKey(accountId, key, secrets));
    const auto stored = runCli({"vault", "decrypt", path("sealed"), path("opened")});
    ASSERT_EQ(stored.exitStatus, 0) << stored.standardError;
    EXPECT_EQ(readFile(path("opened")), plaintext);
}

TEST_F(VaultCommandTest, DamagedFilesAreRefusedAndWriteNothing) {
    const auto key =
        SecureFolderKeyManager::getOrCreateKey(accountId, SecureFolderKeyMode::autoKeychain, true, secrets);
    std::string sealed = sealedWith(*key);
    const struct {
        const char* what;
        std::string content;
        const char* message;
    } cases[] = {
        {"altered",
         [&] {
             std::string s = sealed;
             // Flips the lowest bit of byte 5000, well inside the box of plaintext.size() + 28
             // bytes.
             s[5000] ^= 1;
             return s;
         }(),
         "the key is wrong or the file is damaged"},
        {"truncated", sealed.substr(0, sealed.size() - 1), "the key is wrong or the file is damaged"},
        {"too short", sealed.substr(0, 27), "too short to be an encrypted file"},
    };
    for (const auto& entry : cases) {
        // Labels each failure with the case name, because all three cases run the same call.
        SCOPED_TRACE(entry.what);
        writeFile(path("damaged"), entry.content);
        expectFailureWithoutOutput(runCli({"vault", "decrypt", path("damaged"), path("opened")}), 1,
                                   entry.message);
    }
}

TEST_F(VaultCommandTest, BadInputExitsTwo) {
    writeFile(path("taken"), "keep");
    // Exit status 2 marks bad arguments or paths, unlike the status 1 that crypto failures give.
    // The unknown subcommand case has an empty message, which matches any error text.
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"vault", "decrypt", path("absent"), path("opened")}, "is not a file"},
        {{"vault", "encrypt", path("plain"), path("taken")}, "exists already"},
        {{"vault", "encrypt", path("plain"), home()}, "is a folder"},
        {{"vault", "encrypt", "--account", "Nobody", path("plain"), path("opened")}, "No account"},
        {{"vault", "decrypt", path("plain")}, "OUTPUT"},
        {{"vault", "scramble", path("plain"), path("opened")}, ""},
    };
    for (const auto& entry : cases) {
        const auto result = runCli(entry.arguments);
        // Traced by the subcommand word only, so several cases share the label encrypt.
        SCOPED_TRACE(entry.arguments[1]);
        expectFailureWithoutOutput(result, 2, entry.message);
    }
    // The refused encrypt run left the existing file untouched, because no --force was given.
    EXPECT_EQ(readFile(path("taken")), "keep");
}

// SetUp never creates a key, so in the default key mode Vault has none and encrypt fails with
// status 1.
TEST_F(VaultCommandTest, ARandomKeyAccountWithoutAKeyIsAClearError) {
    expectFailureWithoutOutput(runCli({"vault", "encrypt", path("plain"), path("opened")}), 1,
                               "No secure folder key of \"Vault\"");
    // The failed run must not have created a key as a side effect.
    EXPECT_EQ(SecureFolderKeyManager::getKey(accountId, SecureFolderKeyMode::autoKeychain, secrets),
              std::nullopt)
        << "the command never creates keys";
}

TEST_F(VaultCommandTest, ForceReplacesAnExistingOutput) {
    writeFile(path("opened"), "old");
    // With --force, an existing output is overwritten and not refused with status 2 as in
    // BadInputExitsTwo. The key comes from the password pw.
    const auto replaced =
        runCli({"vault", "encrypt", "--force", "--password-stdin", path("plain"), path("opened")}, "pw\n");
    ASSERT_EQ(replaced.exitStatus, 0) << replaced.standardError;
    EXPECT_EQ(readFile(path("opened")).size(), plaintext.size() + 28);
}

} // namespace
